// Tells the host's cloud-init set-up how the first installation ended: one status
// word per connection on a Unix stream socket, nothing read back.
//
//   if (Error err = NotifyCloudInit(log, env.host, "SUCCESS"); !err.ok()) {
//     log.Error("...", "error", err);  // the install's answer stands
//   }
//
// The socket is the node's /var/run/vq-node-adm/unix.sock, reached under the host
// environment's root; errors name the node's path: "failed to dial: dial unix
// /var/run/vq-node-adm/unix.sock: connect: no such file or directory".
#pragma once

#include <chrono>
#include <string_view>

#include "host/host_env.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::host {

inline constexpr std::string_view kCloudInitSocket = "/var/run/vq-node-adm/unix.sock";
// How long connecting may take, a full listen queue included.
inline constexpr std::chrono::milliseconds kDialUnixSocketTimeout = std::chrono::seconds(5);

// Connects within `limit`, writes the bytes of `msg` alone (no line end) and
// closes. The limit is kept on the environment's monotonic clock, and the waits
// between refused attempts are its pauses. Logs "failed to dial" or "failed to write msg to socket"
// and returns that text wrapped around the cause.
Error NotifyCloudInit(const log::Logger& log, const HostEnv& env, std::string_view msg,
                      std::chrono::milliseconds limit = kDialUnixSocketTimeout);

}  // namespace vq::host
