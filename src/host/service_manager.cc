#include "host/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "util/unique_fd.h"

namespace vq::host {
namespace {

// The environment's value, or empty when unset.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

// The notification protocol is systemd's documented, stable interface: one
// datagram of newline-separated assignments to the AF_UNIX socket that
// NOTIFY_SOCKET names, a leading '@' naming an abstract socket. Spoken here
// directly: libsystemd would bring six further libraries and about 1 MiB of
// resident memory to send it.
void NotifyServiceManager(std::string_view state) {
  const std::string_view path = Env("NOTIFY_SOCKET");
  sockaddr_un addr{};
  if (path.empty() || (path[0] != '/' && path[0] != '@') || path.size() > sizeof addr.sun_path) {
    return;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (path[0] == '@') {
    addr.sun_path[0] = '\0';
  }
  // One socket for the process's life, made at the first notification: a daemon
  // whose files have all been taken by connections must still ping its watchdog.
  static const UniqueFd kSock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (kSock.Get() < 0) {
    return;
  }
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  (void)::sendto(kSock.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), len);
}

std::chrono::microseconds ServiceManagerWatchdog() {
  // A watchdog with nobody to ping would only cost wake-ups.
  if (Env("NOTIFY_SOCKET").empty()) {
    return std::chrono::microseconds::zero();
  }
  auto number = [](std::string_view text) -> std::uint64_t {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
  };
  // Set for another process (a child that inherited the environment): not ours.
  if (const std::string_view pid = Env("WATCHDOG_PID");
      !pid.empty() && number(pid) != static_cast<std::uint64_t>(::getpid())) {
    return std::chrono::microseconds::zero();
  }
  const std::uint64_t usec = number(Env("WATCHDOG_USEC"));
  if (usec == 0 || usec > static_cast<std::uint64_t>(std::chrono::microseconds::max().count())) {
    return std::chrono::microseconds::zero();
  }
  return std::chrono::microseconds(usec);
}

}  // namespace vq::host
