#include "server/health_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "grpc/health/v1/health.grpc.pb.h"
#include "util/unique_fd.h"

namespace vq::server {
namespace {

using Clock = std::chrono::steady_clock;

// The client's connection preface and an empty SETTINGS frame: what every HTTP/2
// client sends first.
constexpr std::string_view kClientStart =
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    "\x00\x00\x00\x04\x00\x00\x00\x00\x00";

// The host a client on this node reaches the listener at.
std::string ReachableHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || host == "0.0.0.0") {
    return "127.0.0.1";
  }
  return host == "::" ? "::1" : host;
}

// Waits for `events` on `fd` until `until`; the events seen, 0 at the deadline.
short WaitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      return 0;
    }
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) {
      return p.revents;
    }
    if (n == 0 || errno != EINTR) {
      return 0;
    }
  }
}

// Connects to `addr` as a client does and waits until `until` for the server to
// take the connection. The kernel completes the handshake of a connection that
// nobody accepts, so only the server's reply proves the accept: its SETTINGS, or
// a close or reset of a TLS listener that the preface did not please.
bool Accepts(int family, const sockaddr* addr, socklen_t len, Clock::time_point until) {
  UniqueFd s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.Get() < 0) {
    return false;
  }
  if (::connect(s.Get(), addr, len) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    return false;
  }
  if ((WaitFor(s.Get(), POLLOUT, until) & POLLOUT) == 0) {
    return false;
  }
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) {
    return false;
  }
  if (::send(s.Get(), kClientStart.data(), kClientStart.size(), MSG_NOSIGNAL) < 0) {
    return false;
  }
  return WaitFor(s.Get(), POLLIN, until) != 0;
}

}  // namespace

bool ServerAnswers(grpc::Server& server, std::chrono::milliseconds deadline) {
  auto stub = grpc::health::v1::Health::NewStub(server.InProcessChannel(grpc::ChannelArguments()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  return stub->Check(&ctx, req, &resp).ok() &&
         resp.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

bool ListenerAccepts(const config::ServerConfig& cfg, std::chrono::milliseconds deadline) {
  const Clock::time_point until = Clock::now() + deadline;
  if (!config::ListensOnTCP(cfg)) {
    // Root's socket alone: the check goes there.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (cfg.UnixSocket.empty() || cfg.UnixSocket.size() >= sizeof addr.sun_path) {
      return false;
    }
    std::memcpy(addr.sun_path, cfg.UnixSocket.data(), cfg.UnixSocket.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    return Accepts(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, until);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string host = ReachableHost(cfg.IP);
  if (::getaddrinfo(host.c_str(), std::to_string(cfg.Port).c_str(), &hints, &found) != 0) {
    return false;
  }
  const bool accepts = Accepts(found->ai_family, found->ai_addr, found->ai_addrlen, until);
  ::freeaddrinfo(found);
  return accepts;
}

}  // namespace vq::server
