#include "server/internal/client_identity.h"

#include <grpc/grpc_security_constants.h>

#include <algorithm>

namespace vq::server {

bool ClientAllowed(const grpc::AuthContext& auth, const std::vector<std::string>& allowed) {
  if (allowed.empty()) {
    return true;
  }
  if (!auth.IsPeerAuthenticated()) {
    return false;
  }
  for (const char* property :
       {GRPC_X509_CN_PROPERTY_NAME, GRPC_PEER_DNS_PROPERTY_NAME, GRPC_PEER_URI_PROPERTY_NAME}) {
    for (const grpc::string_ref& name : auth.FindPropertyValues(property)) {
      const std::string_view text(name.data(), name.size());
      if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vq::server
