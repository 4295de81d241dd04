// X.509 keys and certificates made on the spot, for tests that need a CA, a
// server certificate or a certificate with a given subject common name.
//
//   TestKey ca_key = NewTestKey();
//   TestCert ca = NewTestCert("test CA", ca_key.get());
//   TestKey key = NewTestKey();
//   TestCert server = NewTestCert("127.0.0.1", key.get(), ca.get(), ca_key.get());
//   std::string pem = CertPEM(server.get());
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>

namespace vq::testing {

using TestKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TestCert = std::unique_ptr<X509, decltype(&X509_free)>;

inline TestKey NewTestKey() { return TestKey(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A certificate for `key` with subject CN=`cn`, signed by `issuer_key` under
// `issuer` (self-signed without an issuer), valid from now until `not_after`
// (seconds since the epoch; an hour from now when 0).
inline TestCert NewTestCert(const std::string& cn, EVP_PKEY* key, X509* issuer = nullptr,
                            EVP_PKEY* issuer_key = nullptr, std::time_t not_after = 0) {
  TestCert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  if (not_after != 0) {
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after);
  } else {
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()), 0);
  return cert;
}

// The text a memory BIO holds; frees the BIO.
inline std::string TakeMemText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

inline std::string CertPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_X509(bio, cert), 1);
  return TakeMemText(bio);
}

// PKCS#8 PEM of `key`, encrypted when a passphrase is given.
inline std::string KeyPEM(EVP_PKEY* key, const char* passphrase = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, passphrase,
                                          passphrase != nullptr ? 4 : 0, nullptr, nullptr),
            1);
  return TakeMemText(bio);
}

// The PEM text of a fresh self-signed certificate whose subject is CN=`cn`.
inline std::string SelfSignedCertPEM(const std::string& cn) {
  TestKey key = NewTestKey();
  return CertPEM(NewTestCert(cn, key.get()).get());
}

}  // namespace vq::testing
