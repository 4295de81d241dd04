#include "server/listen.h"

#include <string>

#include "server/internal/listen_address.h"

namespace vq::server {

Result<std::unique_ptr<grpc::Server>> Listen(const log::Logger& log, VqNodeAdmService& service,
                                             const std::shared_ptr<ServedTLS>& tls,
                                             const config::ServerConfig& cfg) {
  std::string address = cfg.IP + ":" + std::to_string(cfg.Port);
  Result<std::string> grpc_address = PrepareListenAddress(cfg.Protocol, address);
  if (!grpc_address.ok()) {
    log.Error("failed to listen", log::NamedError(grpc_address.error()));
    return grpc_address.error();
  }

  grpc::ServerBuilder builder;
  builder.AddListeningPort(*grpc_address, ServerCredentials(tls));
  builder.RegisterService(static_cast<grpc::health::v1::Health::CallbackService*>(&service));
  builder.RegisterService(static_cast<RawTaskService*>(&service));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    Error err = Error::New("listen " + cfg.Protocol + " " + address +
                           ": the gRPC runtime refused the address");
    log.Error("failed to listen", log::NamedError(err));
    return err;
  }
  if (tls) {
    const config::TLSConfig& files = cfg.TLS;
    log.Info("serving over TLS", "cert_file", files.CertFile, "client_ca_file", files.ClientCAFile,
             "client_certificates", tls->Mutual() ? "required" : "not requested");
  }
  log.Info("Starting GRPC-server at " + address);
  return server;
}

}  // namespace vq::server
