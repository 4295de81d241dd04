/*
 * Turns a configured network and address into one numeric endpoint and binds it once as a trial.
 * Literals are parsed first and name lookup comes last; whichever branch matches fills an
 * Endpoint. That value holds the same address twice, as the sockaddr for the trial and as the text
 * returned for gRPC, so the two must stay in step.
 */
#include "server/internal/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "util/os_error.h"

namespace vq::server {
namespace {

Error AddrError(std::string_view network, std::string_view address, std::string_view what) {
  std::string text = "listen ";
  text.append(network).append(": address ").append(address).append(": ").append(what);
  return Error::New(std::move(text));
}

// FromV4 and FromV6 fill `addr` through their family's own sockaddr type. ProbeBind reads the
// family back through ss_family, and `len` is the size of that type, not of the storage.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string grpc_address;
};

Endpoint FromV4(const in_addr& ip, std::uint16_t port, bool wildcard) {
  Endpoint ep;
  auto* sa = reinterpret_cast<sockaddr_in*>(&ep.addr);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  sa->sin_addr = ip;
  ep.len = sizeof(sockaddr_in);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, text, sizeof text);
  ep.grpc_address =
      (wildcard ? std::string("0.0.0.0") : std::string(text)) + ":" + std::to_string(port);
  return ep;
}

Endpoint FromV6(const in6_addr& ip, std::uint16_t port) {
  Endpoint ep;
  auto* sa = reinterpret_cast<sockaddr_in6*>(&ep.addr);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(port);
  sa->sin6_addr = ip;
  ep.len = sizeof(sockaddr_in6);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &ip, text, sizeof text);
  // The brackets keep the address's colons apart from the port's: ::1 with port 7000 gives
  // "[::1]:7000".
  ep.grpc_address = "[" + std::string(text) + "]:" + std::to_string(port);
  return ep;
}

// Binds a throw-away socket to see whether the runtime will be able to.
Error ProbeBind(const Endpoint& ep, std::string_view network, std::string_view address) {
  int fd = ::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Error::New("listen " + std::string(network) + " " + std::string(address) +
                      ": socket: " + ErrnoText(errno));
  }
  // Without this, connections of an earlier run still in TIME_WAIT could make the bind fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len);
  // close may overwrite errno, so bind's error is saved first. Closing also frees the port for the
  // runtime.
  int saved = errno;
  ::close(fd);
  if (rc != 0) {
    return Error::New("listen " + std::string(network) + " " + std::string(address) +
                      ": bind: " + ErrnoText(saved));
  }
  return Error();
}

}  // namespace

Result<std::string> PrepareListenAddress(std::string_view network, std::string_view address) {
  const bool v4only = network == "tcp4";
  const bool v6only = network == "tcp6";
  if (network != "tcp" && !v4only && !v6only) {
    return Error::New("listen " + std::string(network) + ": unknown network " +
                      std::string(network));
  }

  // The last colon starts the port, as an IPv6 host has colons of its own: "[::1]:7000" splits
  // into "[::1]" and "7000", while "::1:7000" leaves a bare "::1" and is refused below.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return AddrError(network, address, "missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return AddrError(network, address, "too many colons in address");
  }
  // Wider than 16 bits, so 70000 parses and then fails the range check instead of wrapping. The
  // end check refuses "80x"; port 0 passes.
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return AddrError(network, address, "invalid port");
  }

  Endpoint ep;
  std::string host_text(host);
  in_addr v4{};
  in6_addr v6{};
  if (host.empty()) {
    if (v4only) {
      v4.s_addr = htonl(INADDR_ANY);
      ep = FromV4(v4, port, true);
    } else {
      // The error of this first probe is dropped, because the IPv4 endpoint that replaces `ep` is
      // probed at the end.
      ep = FromV6(in6addr_any, port);
      if (!v6only && !ProbeBind(ep, network, address).ok()) {
        // No IPv6 on this host: every IPv4 address will do.
        v4.s_addr = htonl(INADDR_ANY);
        ep = FromV4(v4, port, true);
      }
    }
  } else if (inet_pton(AF_INET, host_text.c_str(), &v4) == 1 && !v6only) {
    ep = FromV4(v4, port, false);
  } else if (inet_pton(AF_INET6, host_text.c_str(), &v6) == 1 && !v4only) {
    ep = FromV6(v6, port);
  } else {
    // Host names come here, and so do literals of the family that `network` rules out; the family
    // hint makes the lookup refuse those.
    addrinfo hints{};
    hints.ai_family = v4only ? AF_INET : v6only ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return Error::New("listen " + std::string(network) + ": lookup " + host_text +
                        ": no such host");
    }
    // The first result is the one used. Its address is copied into `ep`, so the list can be freed
    // afterwards.
    if (found->ai_family == AF_INET) {
      ep = FromV4(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, port, false);
    } else {
      ep = FromV6(reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, port);
    }
    ::freeaddrinfo(found);
  }

  if (Error err = ProbeBind(ep, network, address); !err.ok()) {
    return err;
  }
  return ep.grpc_address;
}

}  // namespace vq::server
