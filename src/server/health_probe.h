// The check that proves to the service manager's watchdog that the server still
// answers: its own health service, asked over an in-process channel, so that the
// check passes the same runtime threads that callers' checks do.
//
//   if (ServerAnswers(*server, 2s)) { host.service_manager.notify("WATCHDOG=1"); }
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>

namespace vq::server {

// True when the health service of `server` answers SERVING within `deadline`.
bool ServerAnswers(grpc::Server& server, std::chrono::milliseconds deadline);

}  // namespace vq::server
