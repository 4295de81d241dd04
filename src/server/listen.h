// Listening: the configured address, the TLS credentials when there are any, and
// both services of `service`, served on the runtime's own threads.
//
//   Result<std::unique_ptr<grpc::Server>> server = Listen(log, *service, served, cfg.Server);
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

#include "config/config.h"
#include "log/logger.h"
#include "server/tls_credentials.h"
#include "server/vq_node_adm_service.h"
#include "util/result.h"

namespace vq::server {

// Listens and starts serving; the calling thread is free again once it returns.
// Without `tls` the server speaks plain text. Fails (and logs "failed to listen")
// with the cause of PrepareListenAddress or "listen PROTOCOL ADDRESS: the gRPC
// runtime refused the address".
Result<std::unique_ptr<grpc::Server>> Listen(const log::Logger& log, VqNodeAdmService& service,
                                             const std::shared_ptr<ServedTLS>& tls,
                                             const config::ServerConfig& cfg);

}  // namespace vq::server
