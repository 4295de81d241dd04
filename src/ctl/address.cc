#include "ctl/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace vq::ctl {
namespace {

constexpr std::string_view kUnixScheme = "unix://";

Error Invalid(std::string_view text) {
  return Error::New("invalid address \"" + std::string(text) + "\": give " +
                    std::string(kAddressForms));
}

bool ValidPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port >= 1 && port <= 65535;
}

// A host name (RFC 1123 labels) or a dotted-decimal IPv4 address; all digits and
// points is taken as an address, so that "10.0.0.300" is no name either.
bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253) {
    return false;
  }
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
    in_addr addr{};
    return inet_pton(AF_INET, std::string(host).c_str(), &addr) == 1;
  }
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    const char c = i < host.size() ? host[i] : '.';
    if (c == '.') {
      if (label == 0 || label > 63 || host[i - 1] == '-') {
        return false;
      }
      label = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (c != '-' || label == 0)) {
      return false;
    }
    ++label;
  }
  return true;
}

}  // namespace

Result<std::string> ParseAddress(std::string_view text) {
  if (text.starts_with(kUnixScheme)) {
    const std::string_view path = text.substr(kUnixScheme.size());
    if (path.empty() || path.find('\0') != std::string_view::npos) {
      return Invalid(text);
    }
    // gRPC's own form of a socket path, relative or absolute alike.
    return "unix:" + std::string(path);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !ValidPort(text.substr(colon + 1))) {
    return Invalid(text);
  }
  const std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) {
    in6_addr addr{};
    if (!host.ends_with(']') ||
        inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &addr) != 1) {
      return Invalid(text);
    }
  } else if (!ValidHost(host)) {
    return Invalid(text);
  }
  return std::string(text);
}

}  // namespace vq::ctl
