#include "pki/tls_material.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "support/fake_host.h"
#include "support/test_certs.h"

namespace vq::pki {
namespace {

using testing::CertPEM;
using testing::KeyPEM;
using testing::NewTestCert;
using testing::NewTestKey;
using testing::TestCert;
using testing::TestKey;

// A CA, a server key pair that it signed, and an unrelated key.
struct Pki {
  TestKey ca_key = NewTestKey();
  TestCert ca = NewTestCert("test CA", ca_key.get(), nullptr, nullptr);
  TestKey server_key = NewTestKey();
  TestCert server = NewTestCert("127.0.0.1", server_key.get(), ca.get(), ca_key.get());
  TestKey other_key = NewTestKey();
};

constexpr const char* kCert = "/etc/vq-node-adm/tls/server.crt";
constexpr const char* kKey = "/etc/vq-node-adm/tls/server.key";
constexpr const char* kCA = "/etc/vq-node-adm/tls/clients-ca.crt";

TEST(TLSMaterialTest, NoCertificateMeansPlainText) {
  testing::FakeHost host;
  Result<std::optional<TLSMaterial>> got = LoadTLSMaterial({}, host.Env());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST(TLSMaterialTest, LoadsThePairAndTheClientCAFromTheNodesTree) {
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

TEST(TLSMaterialTest, BadFilesStopTheStartNamingKeyAndPathButNoKeyText) {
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

// A file that someone put in a TLS file's place must neither block the daemon
// (a FIFO without a writer) nor grow it (a device, a huge file).
TEST(TLSMaterialTest, AFIFOADeviceOrAFileOverOneMebibyteIsABadFile) {
  Pki pki;
  const std::string key = KeyPEM(pki.server_key.get());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string want;
  } cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       std::string("server.tls.cert_file: read ") + kCert + ": not a regular file"},
      {"link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       std::string("server.tls.cert_file: read ") + kCert + ": not a regular file"},
      {"one byte over 1 MiB",
       [](const std::string& path) {
         std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
         std::filesystem::resize_file(path, (1 << 20) + 1);
       },
       std::string("server.tls.cert_file: read ") + kCert + ": larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost host;
    host.WriteFile(kKey, key);
    host.WriteFile(kCert, "");
    const std::string path = host.Under(kCert);
    std::filesystem::remove(path);
    c.make(path);
    Result<std::optional<TLSMaterial>> got =
        LoadTLSMaterial({.CertFile = kCert, .KeyFile = kKey, .ClientCAFile = ""}, host.Env());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace vq::pki
