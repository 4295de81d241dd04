// Whether the configured server lets callers from beyond the node in without any
// authentication: plain text (no "server.tls") on an address other than loopback.
// The daemon says so at start-up, in these words:
//
//   if (std::optional<std::string> address = config::UnauthenticatedAddress(cfg.Server)) {
//     log.Warn(config::kUnauthenticatedText + *address);
//   }
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace vq::config {

inline const std::string kUnauthenticatedText = "tasks are served without authentication on ";

// The listening address as configured ("10.0.0.5:50051", ":50051" for every
// address) when it is plain text and not loopback; nothing otherwise. Loopback is
// 127.0.0.0/8, ::1 (also as ::ffff:127.x.x.x) and the name localhost; any other
// name counts as reachable from outside.
std::optional<std::string> UnauthenticatedAddress(const ServerConfig& server);

}  // namespace vq::config
