#include "ctl/tls_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "util/read_file.h"

namespace vq::ctl {
namespace {

struct OpenSSLFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSSLFree>;

// No prompt on the terminal for an encrypted key's passphrase: refused instead.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return -1; }

Result<std::string> ReadOption(const char* option, const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    return Error::Wrap(option, text.error());
  }
  return text;
}

Owned<BIO> MemoryBio(const std::string& text) {
  return Owned<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The first certificate of `text`.
Result<Owned<X509>> FirstCertificate(const char* option, const std::string& path,
                                     const std::string& text) {
  Owned<BIO> bio = MemoryBio(text);
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!cert) {
    return Error::New(std::string(option) + " " + path + " holds no PEM certificate");
  }
  return cert;
}

}  // namespace

Result<grpc::SslCredentialsOptions> ReadClientTLS(const ClientTLSFiles& files) {
  grpc::SslCredentialsOptions ssl;
  Result<std::string> ca = ReadOption("--ca", files.ca_file);
  if (!ca.ok()) {
    return ca.error();
  }
  if (Result<Owned<X509>> first = FirstCertificate("--ca", files.ca_file, *ca); !first.ok()) {
    return first.error();
  }
  ssl.pem_root_certs = std::move(*ca);
  if (files.cert_file.empty()) {
    return ssl;
  }
  Result<std::string> cert_text = ReadOption("--cert", files.cert_file);
  if (!cert_text.ok()) {
    return cert_text.error();
  }
  Result<Owned<X509>> cert = FirstCertificate("--cert", files.cert_file, *cert_text);
  if (!cert.ok()) {
    return cert.error();
  }
  Result<std::string> key_text = ReadOption("--key", files.key_file);
  if (!key_text.ok()) {
    return key_text.error();
  }
  Owned<BIO> bio = MemoryBio(*key_text);
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!key) {
    return Error::New("--key " + files.key_file + " holds no PEM private key without a passphrase");
  }
  if (X509_check_private_key(cert->get(), key.get()) != 1) {
    ERR_clear_error();
    return Error::New("--key " + files.key_file + " does not match the certificate of --cert " +
                      files.cert_file);
  }
  ssl.pem_cert_chain = std::move(*cert_text);
  ssl.pem_private_key = std::move(*key_text);
  return ssl;
}

}  // namespace vq::ctl
