// The gRPC runtime's own diagnostics go to the process logger at debug level
// ("grpc runtime", with the runtime's text as "detail") instead of straight to
// standard error.
//
//   server::SendRuntimeLogTo(log);  // once, before the server listens
#pragma once

#include "log/logger.h"

namespace vq::server {

// The runtime keeps one sink for the process: a later call replaces the logger.
void SendRuntimeLogTo(const log::Logger& log);

}  // namespace vq::server
