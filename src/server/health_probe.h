// The checks that prove to the service manager's watchdog that the server still
// serves. The runtime's own answer: its health service, asked over an in-process
// channel, so that the check passes the same runtime threads that callers' checks
// do. And the listener: a connection to the daemon's own listening address, as a
// client opens it, which the runtime must take and answer. The runtime can stop
// accepting for good (after running out of descriptors) while it still answers in
// process, and only a new start mends that.
//
//   if (ServerAnswers(*server, 2s)) { host.service_manager.notify("WATCHDOG=1"); }
//   if (!ListenerAccepts(cfg.Server, 2s)) { ... restart once no task runs ... }
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>

#include "config/config.h"

namespace vq::server {

// True when the health service of `server` answers SERVING within `deadline`.
bool ServerAnswers(grpc::Server& server, std::chrono::milliseconds deadline);

// True when a connection to the listening address of `cfg` (every address is
// reached through loopback; root's socket when the daemon listens on it alone) is
// taken by the server within `deadline`: the server's
// first HTTP/2 frame, or its close of a connection that began with a client
// preface where TLS was expected, comes back. A listener that leaves connections
// in the kernel's queue gives nothing back.
bool ListenerAccepts(const config::ServerConfig& cfg, std::chrono::milliseconds deadline);

}  // namespace vq::server
