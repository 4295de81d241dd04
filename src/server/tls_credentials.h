// The server's transport security: the certificate, key and client CA files of
// the "server.tls" section, read through the host's file tree and checked at
// start-up, so that a bad file stops the start instead of failing each handshake.
//
//   Result<std::optional<TLSMaterial>> tls = LoadTLSMaterial(cfg->Server.TLS, host);
//   if (!tls.ok()) { ... }  // "server.tls.key_file: /etc/.../server.key does not match ..."
//   builder.AddListeningPort(address, ServerCredentials(*tls));
//
// Error texts name the configuration key and the node's path, never the content of
// a file: the key file's text stays out of every message and log entry.
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "host/host_env.h"
#include "util/result.h"

namespace vq::server {

struct TLSMaterial {
  std::string cert_chain_pem;
  std::string private_key_pem;
  // Empty: no client certificate is asked for; otherwise every client must present
  // one that these CAs signed.
  std::string client_ca_pem;
};

// Nothing while no certificate file is configured (plain text). Otherwise the
// three files, checked: the certificate file holds certificates (the first is the
// server's), the key file an unencrypted private key that belongs to that first
// certificate, and the client CA file, when named, CA certificates.
Result<std::optional<TLSMaterial>> LoadTLSMaterial(const config::TLSConfig& cfg,
                                                   const host::HostEnv& host);

// Plain-text credentials without material; otherwise TLS with the key pair, and
// with client CAs mutual TLS that requires and verifies client certificates.
std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::optional<TLSMaterial>& tls);

}  // namespace vq::server
