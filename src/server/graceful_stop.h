// The server's stop: calls still running get kGracefulShutdownTimeout to end;
// past it the stop is forced and returns without waiting for their handlers,
// which a process exit then ends.
//
//   auto serving = std::make_shared<Serving>(Serving{.tls = tls, .service = service});
//   serving->server = std::move(*listening);
//   server::StopServing(log, serving);  // after STOPPING=1
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>

#include "log/logger.h"
#include "server/tls_credentials.h"
#include "server/vq_node_adm_service.h"

namespace vq::server {

inline constexpr std::chrono::seconds kGracefulShutdownTimeout{30};

// What a server uses while it serves, kept by the stop's thread after a forced
// stop: the task threads it leaves running still use it. The server goes first:
// its credentials read the TLS material at each handshake.
struct Serving {
  std::shared_ptr<ServedTLS> tls;
  std::shared_ptr<VqNodeAdmService> service;
  std::unique_ptr<grpc::Server> server;
};

// Returns once the server has stopped, or kGracefulShutdownTimeout and a moment
// more after the call.
void StopServing(const log::Logger& log, std::shared_ptr<Serving> serving);

}  // namespace vq::server
