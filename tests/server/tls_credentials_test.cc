#include "server/tls_credentials.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "support/fake_host.h"

namespace vq::server {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A certificate for `key` with subject CN=`cn`, signed by `issuer_key` under
// `issuer` (self-signed without an issuer).
Cert NewCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()), 0);
  return cert;
}

std::string MemText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string CertPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_X509(bio, cert), 1);
  return MemText(bio);
}

std::string KeyPEM(EVP_PKEY* key, const char* passphrase = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, passphrase,
                                          passphrase != nullptr ? 4 : 0, nullptr, nullptr),
            1);
  return MemText(bio);
}

// A CA, a server key pair that it signed, and an unrelated key.
struct Pki {
  Key ca_key = NewKey();
  Cert ca = NewCert("test CA", ca_key.get(), nullptr, nullptr);
  Key server_key = NewKey();
  Cert server = NewCert("127.0.0.1", server_key.get(), ca.get(), ca_key.get());
  Key other_key = NewKey();
};

constexpr const char* kCert = "/etc/vq-node-adm/tls/server.crt";
constexpr const char* kKey = "/etc/vq-node-adm/tls/server.key";
constexpr const char* kCA = "/etc/vq-node-adm/tls/clients-ca.crt";

TEST(TLSCredentialsTest, NoCertificateMeansPlainText) {
  testing::FakeHost host;
  Result<std::optional<TLSMaterial>> got = LoadTLSMaterial({}, host.Env());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST(TLSCredentialsTest, LoadsThePairAndTheClientCAFromTheNodesTree) {
  Pki pki;
  testing::FakeHost host;
  const std::string chain = CertPEM(pki.server.get()) + CertPEM(pki.ca.get());
  host.WriteFile(kCert, chain);
  host.WriteFile(kKey, KeyPEM(pki.server_key.get()));
  host.WriteFile(kCA, CertPEM(pki.ca.get()));

  Result<std::optional<TLSMaterial>> server_only =
      LoadTLSMaterial({.CertFile = kCert, .KeyFile = kKey, .ClientCAFile = ""}, host.Env());
  ASSERT_TRUE(server_only.ok()) << server_only.error().Message();
  ASSERT_TRUE(server_only->has_value());
  EXPECT_EQ((*server_only)->cert_chain_pem, chain);
  EXPECT_EQ((*server_only)->private_key_pem, KeyPEM(pki.server_key.get()));
  EXPECT_EQ((*server_only)->client_ca_pem, "");

  Result<std::optional<TLSMaterial>> mutual =
      LoadTLSMaterial({.CertFile = kCert, .KeyFile = kKey, .ClientCAFile = kCA}, host.Env());
  ASSERT_TRUE(mutual.ok()) << mutual.error().Message();
  EXPECT_EQ((*mutual)->client_ca_pem, CertPEM(pki.ca.get()));
}

TEST(TLSCredentialsTest, BadFilesStopTheStartNamingKeyAndPathButNoKeyText) {
  Pki pki;
  const std::string cert = CertPEM(pki.server.get());
  const std::string key = KeyPEM(pki.server_key.get());
  // A certificate block whose base64 decodes to no certificate.
  const std::string broken_cert = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string cert_text;  // not written when empty
    std::string key_text;
    std::string ca_text;
    const char* ca_path;
    std::string want;
  } cases[] = {
      {"missing certificate", "", key, "", nullptr,
       std::string("server.tls.cert_file: open ") + kCert + ": no such file or directory"},
      {"text without PEM", "garbage\n", key, "", nullptr,
       std::string("server.tls.cert_file: ") + kCert + " holds no PEM certificate"},
      {"a key where the certificate belongs", key, key, "", nullptr,
       std::string("server.tls.cert_file: ") + kCert + " holds no PEM certificate"},
      {"malformed second certificate", cert + broken_cert, key, "", nullptr,
       std::string("server.tls.cert_file: ") + kCert + ": certificate 2 is malformed ("},
      {"missing key", cert, "", "", nullptr,
       std::string("server.tls.key_file: open ") + kKey + ": no such file or directory"},
      {"a certificate where the key belongs", cert, cert, "", nullptr,
       std::string("server.tls.key_file: ") + kKey + " holds no PEM private key"},
      {"malformed key block", cert,
       "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "", nullptr,
       std::string("server.tls.key_file: ") + kKey + ": the private key is malformed ("},
      {"encrypted key", cert, KeyPEM(pki.server_key.get(), "pass"), "", nullptr,
       std::string("server.tls.key_file: ") + kKey +
           " holds an encrypted private key; the key must have no passphrase"},
      {"key of another pair", cert, KeyPEM(pki.other_key.get()), "", nullptr,
       std::string("server.tls.key_file: ") + kKey + " does not match the certificate in " + kCert},
      {"key of the CA behind the server's certificate", cert + CertPEM(pki.ca.get()),
       KeyPEM(pki.ca_key.get()), "", nullptr,
       std::string("server.tls.key_file: ") + kKey + " does not match the certificate in " + kCert},
      {"missing client CA", cert, key, "", kCA,
       std::string("server.tls.client_ca_file: open ") + kCA + ": no such file or directory"},
      {"client CA without PEM", cert, key, "not a CA\n", kCA,
       std::string("server.tls.client_ca_file: ") + kCA + " holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost host;
    for (const auto& [path, text] :
         {std::pair{kCert, c.cert_text}, {kKey, c.key_text}, {kCA, c.ca_text}}) {
      if (!text.empty()) {
        host.WriteFile(path, text);
      }
    }
    config::TLSConfig cfg{.CertFile = kCert, .KeyFile = kKey, .ClientCAFile = ""};
    if (c.ca_path != nullptr) {
      cfg.ClientCAFile = c.ca_path;
    }
    Result<std::optional<TLSMaterial>> got = LoadTLSMaterial(cfg, host.Env());
    ASSERT_FALSE(got.ok());
    const std::string& msg = got.error().Message();
    EXPECT_EQ(msg.substr(0, c.want.size()), c.want) << msg;
    EXPECT_EQ(msg.find("PRIVATE KEY"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(host.Under("/")), std::string::npos) << "node paths only: " << msg;
  }
}

}  // namespace
}  // namespace vq::server
