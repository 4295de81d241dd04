// An IPv4 address in dotted-decimal form ("192.0.2.10"), the only form that the
// node's nft rules, haproxy servers and rsyslog targets are given.
#pragma once

#include <string_view>

namespace vq {

// True when `text` is exactly such an address: inet_pton's reading, with no NUL
// byte (inet_pton would stop there and let text after it through).
bool IsDottedIPv4(std::string_view text);

}  // namespace vq
