#include "ctl/tls_files.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <vector>

#include "pki/certificate.h"
#include "util/read_file.h"

namespace vq::ctl {
namespace {

Result<std::string> ReadOption(const char* option, const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    return Error::Wrap(option, text.error());
  }
  return text;
}

// The certificates of `text`, the first of them the one that counts.
Result<std::vector<pki::Certificate>> Certificates(const char* option, const std::string& path,
                                                   const std::string& text) {
  Result<std::vector<pki::Certificate>> certs = pki::ReadCertificates(text, path);
  if (!certs.ok()) {
    return Error::New(std::string(option) + " " + certs.error().Message());
  }
  return certs;
}

}  // namespace

Result<grpc::SslCredentialsOptions> ReadClientTLS(const ClientTLSFiles& files) {
  grpc::SslCredentialsOptions ssl;
  Result<std::string> ca = ReadOption("--ca", files.ca_file);
  if (!ca.ok()) {
    return ca.error();
  }
  if (Result<std::vector<pki::Certificate>> roots = Certificates("--ca", files.ca_file, *ca);
      !roots.ok()) {
    return roots.error();
  }
  ssl.pem_root_certs = std::move(*ca);
  if (files.cert_file.empty()) {
    return ssl;
  }
  Result<std::string> cert_text = ReadOption("--cert", files.cert_file);
  if (!cert_text.ok()) {
    return cert_text.error();
  }
  Result<std::vector<pki::Certificate>> chain = Certificates("--cert", files.cert_file, *cert_text);
  if (!chain.ok()) {
    return chain.error();
  }
  Result<std::string> key_text = ReadOption("--key", files.key_file);
  if (!key_text.ok()) {
    return key_text.error();
  }
  Result<pki::Key> key = pki::ReadPrivateKey(*key_text, files.key_file);
  if (!key.ok()) {
    return Error::New("--key " + files.key_file + " holds no PEM private key without a passphrase");
  }
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    ERR_clear_error();
    return Error::New("--key " + files.key_file + " does not match the certificate of --cert " +
                      files.cert_file);
  }
  ssl.pem_cert_chain = std::move(*cert_text);
  ssl.pem_private_key = std::move(*key_text);
  return ssl;
}

}  // namespace vq::ctl
