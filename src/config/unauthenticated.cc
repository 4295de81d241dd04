#include "config/unauthenticated.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string_view>

namespace vq::config {
namespace {

bool IsLoopback(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") {
    return true;
  }
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

}  // namespace

std::optional<std::string> UnauthenticatedAddress(const ServerConfig& server) {
  if (!ListensOnTCP(server) || !server.TLS.CertFile.empty() || IsLoopback(server.IP)) {
    return std::nullopt;
  }
  return server.IP + ":" + std::to_string(server.Port);
}

}  // namespace vq::config
