// Who a verified client is, for "server.tls.allowed_clients": the names that its
// certificate gives, matched against the list as written.
//
//   if (!ClientAllowed(*ctx->auth_context(), cfg.Server.TLS.AllowedClients)) { refuse }
#pragma once

#include <grpcpp/grpcpp.h>

#include <string>
#include <vector>

namespace vq::server {

// True when `allowed` is empty (every verified client may call), or when the
// client's certificate, verified by the TLS session, has a subject common name,
// a SAN DNS name or a SAN URI that equals one of its entries. A caller without a
// verified certificate is never on a list.
bool ClientAllowed(const grpc::AuthContext& auth, const std::vector<std::string>& allowed);

}  // namespace vq::server
