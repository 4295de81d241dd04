#include "pki/tls_material.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "pki/certificate.h"
#include "util/read_file.h"

namespace vq::pki {

namespace {

// A TLS file is never larger than this; a larger one is a bad file, not a reason
// to hold its bytes.
constexpr std::size_t kMaxTLSFileBytes = 1 << 20;

Result<std::string> ReadNodeFile(const host::HostEnv& host, const char* key,
                                 const std::string& path) {
  Result<std::string> text = ReadRegularFile(host.Under(path), path, kMaxTLSFileBytes);
  if (!text.ok()) {
    return Error::Wrap(std::string("server.tls.") + key, text.error());
  }
  return text;
}

bool SameRead(const Result<std::string>& a, const Result<std::string>& b) {
  if (a.ok() != b.ok()) {
    return false;
  }
  return a.ok() ? *a == *b : a.error().Message() == b.error().Message();
}

}  // namespace

TLSFiles ReadTLSFiles(const config::TLSConfig& cfg, const host::HostEnv& host) {
  TLSFiles files{.cert = ReadNodeFile(host, "cert_file", cfg.CertFile),
                 .key = ReadNodeFile(host, "key_file", cfg.KeyFile)};
  if (!cfg.ClientCAFile.empty()) {
    files.client_ca = ReadNodeFile(host, "client_ca_file", cfg.ClientCAFile);
  }
  return files;
}

bool SameTLSFiles(const TLSFiles& a, const TLSFiles& b) {
  return SameRead(a.cert, b.cert) && SameRead(a.key, b.key) && SameRead(a.client_ca, b.client_ca);
}

Result<TLSMaterial> CheckTLSFiles(const config::TLSConfig& cfg, const TLSFiles& files) {
  if (!files.cert.ok()) {
    return files.cert.error();
  }
  Result<std::vector<Certificate>> chain = ReadCertificates(*files.cert, cfg.CertFile);
  if (!chain.ok()) {
    return Error::Wrap("server.tls.cert_file", chain.error());
  }

  if (!files.key.ok()) {
    return files.key.error();
  }
  Result<Key> key = ReadPrivateKey(*files.key, cfg.KeyFile);
  if (!key.ok()) {
    return Error::Wrap("server.tls.key_file", key.error());
  }
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    ERR_clear_error();
    return Error::New("server.tls.key_file: " + cfg.KeyFile +
                      " does not match the certificate in " + cfg.CertFile);
  }

  if (!cfg.ClientCAFile.empty()) {
    if (!files.client_ca.ok()) {
      return files.client_ca.error();
    }
    if (Result<std::vector<Certificate>> cas = ReadCertificates(*files.client_ca, cfg.ClientCAFile);
        !cas.ok()) {
      return Error::Wrap("server.tls.client_ca_file", cas.error());
    }
  }
  return TLSMaterial{.cert_chain_pem = *files.cert,
                     .private_key_pem = *files.key,
                     .client_ca_pem = cfg.ClientCAFile.empty() ? "" : *files.client_ca};
}

Result<std::optional<TLSMaterial>> LoadTLSMaterial(const config::TLSConfig& cfg,
                                                   const host::HostEnv& host) {
  if (cfg.CertFile.empty()) {
    return std::optional<TLSMaterial>();
  }
  Result<TLSMaterial> tls = CheckTLSFiles(cfg, ReadTLSFiles(cfg, host));
  if (!tls.ok()) {
    return tls.error();
  }
  return std::optional<TLSMaterial>(std::move(tls).value());
}

ServedTLS::ServedTLS(TLSMaterial initial)
    : mutual_(!initial.client_ca_pem.empty()), current_(std::move(initial)) {}

TLSMaterial ServedTLS::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void ServedTLS::Replace(TLSMaterial next) {
  std::lock_guard lock(mu_);
  current_ = std::move(next);
  ++version_;
}

std::optional<TLSMaterial> ServedTLS::TakeReplaced() {
  std::lock_guard lock(mu_);
  if (taken_ == version_) {
    return std::nullopt;
  }
  taken_ = version_;
  return current_;
}

}  // namespace vq::pki
