#include "server/tls_credentials.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <grpcpp/security/server_credentials.h>

#include <string_view>
#include <vector>

#include "util/read_file.h"

namespace vq::server {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Keeps OpenSSL from prompting on the terminal for the passphrase of an encrypted
// key: the daemon has none to give.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return -1; }

Bio MemoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The reason of OpenSSL's last error, and an empty error queue afterwards.
std::string OpenSSLReason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = ERR_reason_error_string(code);
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

bool AtEndOfPEM() {
  unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

// Every certificate of a PEM text, in order; blocks of other kinds are skipped. At
// least one, and none of them malformed.
Result<std::vector<Certificate>> ReadCertificates(const std::string& text,
                                                  const std::string& path) {
  ERR_clear_error();
  Bio bio = MemoryBio(text);
  std::vector<Certificate> certs;
  for (;;) {
    Certificate cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
    if (cert) {
      certs.push_back(std::move(cert));
      continue;
    }
    if (AtEndOfPEM()) {
      ERR_clear_error();
      if (certs.empty()) {
        return Error::New(path + " holds no PEM certificate");
      }
      return certs;
    }
    return Error::New(path + ": certificate " + std::to_string(certs.size() + 1) +
                      " is malformed (" + OpenSSLReason() + ")");
  }
}

Result<Key> ReadPrivateKey(const std::string& text, const std::string& path) {
  ERR_clear_error();
  Bio bio = MemoryBio(text);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (key) {
    ERR_clear_error();
    return key;
  }
  if (text.find("ENCRYPTED") != std::string::npos) {
    ERR_clear_error();
    return Error::New(path + " holds an encrypted private key; the key must have no passphrase");
  }
  // OpenSSL's decoders report text without a key block as an unsupported format.
  if (text.find("PRIVATE KEY-----") == std::string::npos) {
    ERR_clear_error();
    return Error::New(path + " holds no PEM private key");
  }
  return Error::New(path + ": the private key is malformed (" + OpenSSLReason() + ")");
}

Result<std::string> ReadNodeFile(const host::HostEnv& host, const char* key,
                                 const std::string& path) {
  Result<std::string> text = ReadFile(host.Under(path), path);
  if (!text.ok()) {
    return Error::Wrap(std::string("server.tls.") + key, text.error());
  }
  return text;
}

}  // namespace

Result<std::optional<TLSMaterial>> LoadTLSMaterial(const config::TLSConfig& cfg,
                                                   const host::HostEnv& host) {
  if (cfg.CertFile.empty()) {
    return std::optional<TLSMaterial>();
  }
  TLSMaterial tls;

  Result<std::string> cert_text = ReadNodeFile(host, "cert_file", cfg.CertFile);
  if (!cert_text.ok()) {
    return cert_text.error();
  }
  Result<std::vector<Certificate>> chain = ReadCertificates(*cert_text, cfg.CertFile);
  if (!chain.ok()) {
    return Error::Wrap("server.tls.cert_file", chain.error());
  }
  tls.cert_chain_pem = std::move(cert_text).value();

  Result<std::string> key_text = ReadNodeFile(host, "key_file", cfg.KeyFile);
  if (!key_text.ok()) {
    return key_text.error();
  }
  Result<Key> key = ReadPrivateKey(*key_text, cfg.KeyFile);
  if (!key.ok()) {
    return Error::Wrap("server.tls.key_file", key.error());
  }
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    ERR_clear_error();
    return Error::New("server.tls.key_file: " + cfg.KeyFile +
                      " does not match the certificate in " + cfg.CertFile);
  }
  tls.private_key_pem = std::move(key_text).value();

  if (!cfg.ClientCAFile.empty()) {
    Result<std::string> ca_text = ReadNodeFile(host, "client_ca_file", cfg.ClientCAFile);
    if (!ca_text.ok()) {
      return ca_text.error();
    }
    if (Result<std::vector<Certificate>> cas = ReadCertificates(*ca_text, cfg.ClientCAFile);
        !cas.ok()) {
      return Error::Wrap("server.tls.client_ca_file", cas.error());
    }
    tls.client_ca_pem = std::move(ca_text).value();
  }
  return std::optional<TLSMaterial>(std::move(tls));
}

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::optional<TLSMaterial>& tls) {
  if (!tls) {
    return grpc::InsecureServerCredentials();
  }
  grpc::SslServerCredentialsOptions options(
      tls->client_ca_pem.empty() ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                 : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls->client_ca_pem;
  options.pem_key_cert_pairs.push_back({tls->private_key_pem, tls->cert_chain_pem});
  return grpc::SslServerCredentials(options);
}

}  // namespace vq::server
