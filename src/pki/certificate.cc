#include "pki/certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace vq::pki {
namespace {

bool AtEndOfPEM() {
  unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

}  // namespace

Bio MemoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string OpenSSLReason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = ERR_reason_error_string(code);
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return -1; }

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

}  // namespace vq::pki
