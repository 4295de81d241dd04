/*
 * Sends a message over a Unix stream socket, with a time limit on connecting. NotifyCloudInit
 * fixes a single deadline and hands it to Dial, which opens a non-blocking socket, lets Connect
 * retry or wait until that deadline, and then makes the socket blocking for the write. Failures on
 * the way to a connection get their text from DialError, and NotifyCloudInit logs and wraps them.
 */
#include "host/cloud_init.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/os_error.h"
#include "util/result.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace vq::host {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// A full listen queue of a Unix socket refuses at once with EAGAIN; wait this long
// before asking again.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

Error DialError(std::string_view detail) {
  // Uses the node's path even when the socket is reached under another root, so messages are the
  // same in both cases.
  std::string text = "dial unix ";
  text.append(kCloudInitSocket).append(": ").append(detail);
  return Error::New(std::move(text));
}

// Takes the error number as an argument because errno may change while the text is being built.
Error SyscallError(std::string_view call, int errnum) {
  return DialError(std::string(call) + ": " + ErrnoText(errnum));
}

int RemainingMillis(const HostEnv& env, Deadline deadline) {
  // Rounds up so that 0.4 ms left becomes 1 ms; 0 would make poll return at once and report a
  // timeout early. A passed deadline gives 0, since poll takes a negative timeout as no limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - env.monotonic());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Connects `fd` (non-blocking) to `addr` before `deadline`, measured and waited
// for through the host environment.
Error Connect(int fd, const sockaddr_un& addr, const HostEnv& env, Deadline deadline) {
  // Only an interrupted or refused attempt comes round again; the other outcomes return. The first
  // attempt is made before the deadline is looked at.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return {};
    }
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    if (err == EAGAIN) {
      const Deadline now = env.monotonic();
      if (now >= deadline) {
        return DialError("i/o timeout");
      }
      // The pause is cut to the time left: with 3 ms to go it asks for 3 ms, not 10, and then
      // tries once more.
      env.pause(std::min<std::chrono::nanoseconds>(kRetryPause, deadline - now));
      continue;
    }
    if (err != EINPROGRESS) {
      return SyscallError("connect", err);
    }
    pollfd pfd{.fd = fd, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      // The time left is worked out anew after each interruption, so repeated signals can't
      // stretch the wait.
      ready = ::poll(&pfd, 1, RemainingMillis(env, deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      return SyscallError("poll", errno);
    }
    if (ready == 0) {
      return DialError("i/o timeout");
    }
    // Writable means only that the attempt is over. SO_ERROR says how it ended, with 0 for a
    // connection.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
      return SyscallError("getsockopt", errno);
    }
    return so_error == 0 ? Error() : SyscallError("connect", so_error);
  }
}

// A socket connected to the node's cloud-init socket, in blocking mode.
Result<UniqueFd> Dial(const HostEnv& env, Deadline deadline) {
  const std::string path = env.Under(kCloudInitSocket);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL; a truncated path would reach
  // another socket.
  if (path.size() >= sizeof addr.sun_path) {
    return DialError(ErrnoText(ENAMETOOLONG));
  }
  // addr was zeroed and the path is shorter than sun_path, so the byte after the copy is the
  // terminating NUL.
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return SyscallError("socket", errno);
  }
  // conn owns the descriptor from here on, so the error returns below close it; Connect only
  // borrows the number.
  UniqueFd conn(fd);
  if (Error err = Connect(fd, addr, env, deadline); !err.ok()) {
    return err;
  }
  // The write has no time limit of its own.
  int flags = ::fcntl(fd, F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other status flags. Left non-blocking, a write to a full
  // socket buffer would fail with EAGAIN instead of waiting.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return SyscallError("fcntl", errno);
  }
  return conn;
}

}  // namespace

Error NotifyCloudInit(const log::Logger& log, const HostEnv& env, std::string_view msg,
                      std::chrono::milliseconds limit) {
  // The limit becomes one fixed point in time, so all retries, pauses and polls share it instead
  // of each starting afresh.
  Result<UniqueFd> conn = Dial(env, env.monotonic() + limit);
  if (!conn.ok()) {
    log.Error("failed to dial", "error", conn.error());
    return Error::Wrap("failed to dial", conn.error());
  }
  // WriteAll reports failure as an error number, with 0 for success. The text is built here
  // because DialError's "dial" prefix would be wrong once connected.
  if (int errnum = WriteAll(conn->Get(), msg, WriteTarget::kSocket); errnum != 0) {
    std::string text = "write unix ->";
    text.append(kCloudInitSocket).append(": write: ").append(ErrnoText(errnum));
    Error err = Error::New(std::move(text));
    log.Error("failed to write msg to socket", "error", err);
    return Error::Wrap("failed to write msg to socket", err);
  }
  return {};
}

}  // namespace vq::host
