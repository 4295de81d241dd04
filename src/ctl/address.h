// The --address value, checked before anything is sent: gRPC itself would take a
// port past 65535 modulo 65536 and a missing port as port 0, and so call another
// service than the one named.
//
//   Result<std::string> target = ParseAddress("[fd00::21]:50051");  // the gRPC target
//   ParseAddress("unix:///run/vq-node-adm/grpc.sock");  // "unix:/run/vq-node-adm/grpc.sock"
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vq::ctl {

// The accepted forms, as the usage error and the help name them.
inline constexpr std::string_view kAddressForms =
    "HOST:PORT (a port from 1 to 65535), [IPv6]:PORT or unix://PATH";

// The gRPC target for `text`: HOST:PORT with a host name or IPv4 address,
// [IPv6]:PORT, or unix://PATH (unix:///abs/path for an absolute one). Fails with
// "invalid address \"TEXT\": give " followed by kAddressForms.
Result<std::string> ParseAddress(std::string_view text);

}  // namespace vq::ctl
