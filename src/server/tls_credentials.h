// The TLS credentials handed to the gRPC runtime: plain text without material;
// otherwise TLS with the served key pair (pki/tls_material.h), and with client CAs
// mutual TLS that requires and verifies client certificates.
//
//   auto served = std::make_shared<pki::ServedTLS>(**tls);
//   builder.AddListeningPort(address, ServerCredentials(served));
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>

#include "pki/tls_material.h"

namespace vq::server {

using pki::ServedTLS;
using pki::TLSMaterial;

// Each handshake uses the material served at its start. The credentials serve one
// listening port, and `tls` must outlive the server that uses them.
std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::shared_ptr<ServedTLS>& tls);

}  // namespace vq::server
