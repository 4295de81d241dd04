// The one owner of OpenSSL's certificates, and the reader of every certificate of
// a PEM text as the TLS code reads them: the certificate file and the client CA
// file at start-up and on each reload, and the certificates' end dates for the
// expiry warnings.
//
//   Result<std::vector<Certificate>> chain = ReadCertificates(text, "/etc/x/server.crt");
//   if (!chain.ok()) { ... }  // "/etc/x/server.crt holds no PEM certificate"
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vq::pki {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A read-only BIO over `text`, which must outlive it.
Bio MemoryBio(const std::string& text);

// The reason of OpenSSL's last error, and an empty error queue afterwards.
std::string OpenSSLReason();

// Keeps OpenSSL from prompting on the terminal for the passphrase of an encrypted
// key: the daemon has none to give.
int NoPassphrase(char* buf, int size, int rwflag, void* userdata);

// Every certificate of a PEM text, in order; blocks of other kinds are skipped. At
// least one, and none of them malformed: "PATH holds no PEM certificate" or
// "PATH: certificate N is malformed (REASON)".
Result<std::vector<Certificate>> ReadCertificates(const std::string& text, const std::string& path);

// The unencrypted private key of a PEM text: "PATH holds no PEM private key",
// "PATH holds an encrypted private key; the key must have no passphrase" or
// "PATH: the private key is malformed (REASON)".
Result<Key> ReadPrivateKey(const std::string& text, const std::string& path);

}  // namespace vq::pki
