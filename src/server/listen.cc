#include "server/listen.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/internal/listen_address.h"
#include "server/internal/unix_socket.h"

namespace vq::server {

Result<std::unique_ptr<grpc::Server>> Listen(const log::Logger& log, VqNodeAdmService& service,
                                             const std::shared_ptr<ServedTLS>& tls,
                                             const config::ServerConfig& cfg) {
  // What the log and the errors call each listener, and the runtime's address.
  struct Port {
    std::string shown;
    std::string grpc_address;
    std::shared_ptr<grpc::ServerCredentials> credentials;
  };
  std::vector<Port> ports;
  auto failed = [&log](const Error& err) {
    log.Error("failed to listen", log::NamedError(err));
    return err;
  };
  if (config::ListensOnTCP(cfg)) {
    std::string address = cfg.IP + ":" + std::to_string(cfg.Port);
    Result<std::string> grpc_address = PrepareListenAddress(cfg.Protocol, address);
    if (!grpc_address.ok()) {
      return failed(grpc_address.error());
    }
    ports.push_back({.shown = cfg.Protocol + " " + address,
                     .grpc_address = *grpc_address,
                     .credentials = ServerCredentials(tls)});
  }
  if (!cfg.UnixSocket.empty()) {
    if (Error err = ClearStaleSocket(cfg.UnixSocket); !err.ok()) {
      return failed(err);
    }
    // Plain text: the socket's mode is what keeps everyone but root out, and root
    // on the node needs no certificate to be known.
    ports.push_back({.shown = "unix " + cfg.UnixSocket,
                     .grpc_address = "unix:" + cfg.UnixSocket,
                     .credentials = grpc::InsecureServerCredentials()});
  }

  grpc::ServerBuilder builder;
  for (const Port& port : ports) {
    builder.AddListeningPort(port.grpc_address, port.credentials);
  }
  builder.RegisterService(static_cast<grpc::health::v1::Health::CallbackService*>(&service));
  builder.RegisterService(static_cast<RawTaskService*>(&service));
  // The socket is born closed to everyone but its owner: no moment in which
  // another user could connect before it is restricted. Nothing else creates
  // files while the daemon starts.
  const mode_t umask_before = ::umask(S_IXUSR | S_IRWXG | S_IRWXO);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ::umask(umask_before);
  if (!server) {
    std::string shown;
    for (const Port& port : ports) {
      shown += (shown.empty() ? "" : ", ") + port.shown;
    }
    return failed(Error::New("listen " + shown + ": the gRPC runtime refused the address"));
  }
  if (!cfg.UnixSocket.empty()) {
    if (Error err = RestrictSocket(cfg.UnixSocket); !err.ok()) {
      server->Shutdown();
      return failed(err);
    }
  }
  if (tls) {
    const config::TLSConfig& files = cfg.TLS;
    log.Info("serving over TLS", "cert_file", files.CertFile, "client_ca_file", files.ClientCAFile,
             "client_certificates", tls->Mutual() ? "required" : "not requested");
  }
  for (const Port& port : ports) {
    log.Info("Starting GRPC-server at " + port.shown.substr(port.shown.find(' ') + 1));
  }
  return server;
}

}  // namespace vq::server
