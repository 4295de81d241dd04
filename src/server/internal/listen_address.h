// Turns the configured network kind and "host:port" address into an address the
// gRPC runtime listens on, checking first that it can be listened on at all so
// that a failure reads like "listen tcp 127.0.0.1:7000: bind: address already in
// use" rather than a bare refusal of the runtime.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vq::server {

// `network` is "tcp", "tcp4" or "tcp6". An empty host means every local address;
// the host is taken as written (an IPv6 literal needs its brackets).
Result<std::string> PrepareListenAddress(std::string_view network, std::string_view address);

}  // namespace vq::server
