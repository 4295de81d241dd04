#include "server/tls_credentials.h"

#include <grpc/grpc.h>
#include <grpc/grpc_security.h>

#include <optional>
#include <string>
#include <utility>

#include "util/check.h"

namespace vq::server {
namespace {

// Asked by the runtime at each handshake whether the material has changed. A new
// set replaces the one that later handshakes use; connections already open keep
// theirs.
grpc_ssl_certificate_config_reload_status FetchCertificateConfig(
    void* user_data, grpc_ssl_server_certificate_config** config) {
  std::optional<TLSMaterial> next = static_cast<ServedTLS*>(user_data)->TakeReplaced();
  if (!next) {
    return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_UNCHANGED;
  }
  grpc_ssl_pem_key_cert_pair pair{.private_key = next->private_key_pem.c_str(),
                                  .cert_chain = next->cert_chain_pem.c_str()};
  // The runtime copies the texts. It wants CA certificates even when it asks for
  // no client certificate and so uses none: the server's own chain stands in.
  const std::string& roots =
      next->client_ca_pem.empty() ? next->cert_chain_pem : next->client_ca_pem;
  *config = grpc_ssl_server_certificate_config_create(roots.c_str(), &pair, 1);
  return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_NEW;
}

// gRPC's C++ API offers no SSL credentials whose material can change while the
// server runs; its C API does, through a fetcher that each handshake consults.
// These are those C credentials behind the C++ interface, which a server uses only
// to add its listening port.
class ReloadableSslCredentials final : public grpc::ServerCredentials {
 public:
  explicit ReloadableSslCredentials(std::shared_ptr<ServedTLS> tls) : tls_(std::move(tls)) {
    grpc_ssl_server_credentials_options* options =
        grpc_ssl_server_credentials_create_options_using_config_fetcher(
            tls_->Mutual() ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                           : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE,
            FetchCertificateConfig, tls_.get());
    creds_ = grpc_ssl_server_credentials_create_with_options(options);
    VQ_CHECK(creds_ != nullptr, "the runtime makes SSL credentials from a fetcher");
  }
  ~ReloadableSslCredentials() override { grpc_server_credentials_release(creds_); }
  ReloadableSslCredentials(const ReloadableSslCredentials&) = delete;
  ReloadableSslCredentials& operator=(const ReloadableSslCredentials&) = delete;

  void SetAuthMetadataProcessor(
      const std::shared_ptr<grpc::AuthMetadataProcessor>& /*processor*/) override {
    VQ_CHECK(false, "the server sets no metadata processor");
  }

 private:
  int AddPortToServer(const std::string& addr, grpc_server* server) override {
    return grpc_server_add_http2_port(server, addr.c_str(), creds_);
  }

  std::shared_ptr<ServedTLS> tls_;
  grpc_server_credentials* creds_ = nullptr;
};

}  // namespace

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::shared_ptr<ServedTLS>& tls) {
  if (!tls) {
    return grpc::InsecureServerCredentials();
  }
  return std::make_shared<ReloadableSslCredentials>(tls);
}

}  // namespace vq::server
