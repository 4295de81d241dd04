/*
 * Checks reading a certificate from PEM text, taking the common name from its subject, and writing
 * the text to a file only if that name is the expected one. The helpers create real keys and
 * certificates with OpenSSL in memory, so no test data is stored on disk. Decoding stops at the
 * first well-formed PEM block, whatever its label, and that block alone decides whether the text
 * is accepted. File tests run under a fake host root, where the code still sees and reports the
 * plain path.
 */
#include "pki/cert_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "util/read_file.h"

namespace vq::pki {
namespace {

namespace fs = std::filesystem;
using vq::testing::FakeHost;

// Lets unique_ptr release OpenSSL objects, which must go back through their own free functions
// rather than delete.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  EXPECT_TRUE(key);
  return key;
}

std::string BioText(BIO* bio) {
  // BIO_get_mem_data only lends a pointer into the buffer of the BIO, and the bytes are not
  // NUL-terminated. The text is therefore copied by length while the BIO is still alive.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate whose subject holds the given common names in order.
Certificate MakeCert(const std::vector<std::string>& common_names) {
  Key key = NewKey();
  Certificate cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  // This pointer belongs to the certificate: entries added to it change the subject in place, and
  // it must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("cluster"), -1, -1, 0);
  // Position -1 appends and set 0 starts a new name component, so the common names keep the order
  // given. The return value is checked because a rejected name would silently weaken the tests on
  // order.
  for (const std::string& cn : common_names) {
    EXPECT_EQ(
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0),
        1);
  }
  // The issuer is a copy of the name, so it can be set only once the subject is complete; issuer
  // and subject are then equal, as self-signing requires.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature size, hence the check for more than zero.
  EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  return cert;
}

std::string CertPEM(const std::vector<std::string>& common_names) {
  Certificate cert = MakeCert(common_names);
  Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_X509(bio.get(), cert.get()), 1);
  return BioText(bio.get());
}

std::string CertDER(const std::vector<std::string>& common_names) {
  Certificate cert = MakeCert(common_names);
  // Starting from null makes i2d_X509 allocate the buffer itself, which then has to be released
  // with OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  EXPECT_GT(size, 0);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

// `payload` as a PEM block labelled `label`.
std::string Pem(const std::string& label, const std::string& payload) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The payload is wrapped without being examined, so a block can be valid PEM and still hold no
  // certificate. The result is the number of encoded bytes, with 0 for failure.
  EXPECT_GT(PEM_write_bio(bio.get(), label.c_str(), "",
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<long>(payload.size())),
            0);
  return BioText(bio.get());
}

std::string KeyPEM() {
  Key key = NewKey();
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and no passphrase is asked for.
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
            1);
  return BioText(bio.get());
}

// The first text means that no well-formed PEM block was found, the second that one was found but
// its bytes are not exactly one certificate.
constexpr char kDecodeError[] = "unable to decode provided certificate";
constexpr char kParseError[] = "unable to parse provided certificate after decoding";

TEST(DecodeCertPEM, ReadsTheFirstWellFormedBlock) {
  const std::string second = CertPEM({"second"});
  // Malformed and unterminated blocks are passed over, while of two good blocks the first is
  // taken. The certificate named "second" would show up in the result if the search went too far.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", CertPEM({"kubernetes"})},
      {"text before", "subject=CN = kubernetes\nissuer: x\n" + CertPEM({"kubernetes"})},
      {"two blocks", CertPEM({"kubernetes"}) + second},
      {"any label", Pem("SOMETHING ELSE", CertDER({"kubernetes"}))},
      {"a malformed block first", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" +
                                      CertPEM({"kubernetes"}) + second},
      {"an unterminated block first",
       "-----BEGIN CERTIFICATE-----\nAAAA\n" + CertPEM({"kubernetes"})},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    Result<Certificate> cert = DecodeCertPEM(text);
    ASSERT_TRUE(cert.ok()) << cert.error().Message();
    // The first star opens the Result, the second the owning pointer.
    EXPECT_EQ(SubjectCommonName(**cert), "kubernetes");
  }
}

TEST(DecodeCertPEM, Failures) {
  // A well-formed key block ends the search even with a good certificate behind it, unlike the
  // "!!!!" block in the test above. One extra byte after the DER data is a parse error, just as a
  // certificate cut to 100 bytes is.
  const std::pair<std::string, std::string> cases[] = {
      {"", kDecodeError},
      {"no block at all\n", kDecodeError},
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", kDecodeError},
      {"-----BEGIN CERTIFICATE-----\n" + CertDER({"kubernetes"}), kDecodeError},
      {CertDER({"kubernetes"}), kDecodeError},
      {KeyPEM(), kParseError},
      {KeyPEM() + CertPEM({"kubernetes"}), kParseError},
      {Pem("CERTIFICATE", "not DER"), kParseError},
      {Pem("CERTIFICATE", CertDER({"kubernetes"}) + "x"), kParseError},
      {Pem("CERTIFICATE", CertDER({"kubernetes"}).substr(0, 100)), kParseError},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Result<Certificate> cert = DecodeCertPEM(cases[i].first);
    ASSERT_FALSE(cert.ok());
    EXPECT_EQ(cert.error().Message(), cases[i].second);
    // The queue belongs to the thread and outlives the call, so a leftover entry could be taken
    // for the failure of a later, unrelated OpenSSL call.
    EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL's error queue is left empty";
  }
}

TEST(SubjectCommonName, TakesTheLastCommonNameAsUtf8) {
  // The literal is split after \xBC because the following "be" are hex digits and would be read as
  // part of the escape. No common name at all gives an empty text, not an error.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"kubernetes"}, "kubernetes"},
      {{}, ""},
      {{"first", "last"}, "last"},
      {{"k\xC3\xBC"
        "bernetes"},
       "k\xC3\xBC"
       "bernetes"},
  };
  for (const auto& [names, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(SubjectCommonName(*MakeCert(names)), want);
  }
}

class CheckAndWriteCertTest : public ::testing::Test {
 protected:
  static constexpr char kFile[] = "/etc/kubernetes/pki/ca.crt";

  // The directory has to exist beforehand, since writing the certificate does not create it.
  CheckAndWriteCertTest() { fs::create_directories(host_.Under("/etc/kubernetes/pki")); }

  // Passes the plain path, which the host environment maps below the fake root; Written looks for
  // the file at that mapped place.
  Error Check(std::string contents) {
    return CheckAndWriteCert(
        host_.Env(),
        {.FileName = kFile, .Contents = std::move(contents), .ExpectedCN = "kubernetes"});
  }
  bool Written() const { return fs::exists(host_.Under(kFile)); }

  FakeHost host_;
};

TEST_F(CheckAndWriteCertTest, RejectedCertificatesAreNotWritten) {
  // The name comparison is case-sensitive. In the last case the second certificate would match,
  // but only the first one counts.
  const std::pair<std::string, std::string> cases[] = {
      {"", "error checking cert: unable to decode provided certificate"},
      {KeyPEM(), "error checking cert: unable to parse provided certificate after decoding"},
      {CertPEM({"Kubernetes"}),
       "got invalid CN for /etc/kubernetes/pki/ca.crt: wanted kubernetes but got Kubernetes"},
      {CertPEM({}), "got invalid CN for /etc/kubernetes/pki/ca.crt: wanted kubernetes but got "},
      {CertPEM({"other"}) + CertPEM({"kubernetes"}),
       "got invalid CN for /etc/kubernetes/pki/ca.crt: wanted kubernetes but got other"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Check(cases[i].first).Message(), cases[i].second);
    EXPECT_FALSE(Written());
  }
}

TEST_F(CheckAndWriteCertTest, WritesTheContentsAsReceived) {
  // Only the first certificate is checked, yet the text around it and the second certificate must
  // reach the file unchanged.
  const std::string contents =
      "leading text\n" + CertPEM({"kubernetes"}) + CertPEM({"other"}) + "trailing text";
  // The mode of a new file depends on the process umask, so it is pinned: with 077, for example,
  // 0644 would come out as 0600. The old mask is restored before the first assertion that could
  // leave the test.
  const mode_t mask = ::umask(022);
  Error err = Check(contents);
  ::umask(mask);
  ASSERT_TRUE(err.ok()) << err.Message();
  const std::string file = host_.Under(kFile);
  Result<std::string> written = ReadFile(file);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(*written, contents);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also holds the file type, and 07777 keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0644);

  // An existing file is replaced and keeps its mode.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const std::string renewed = CertPEM({"kubernetes"});
  ASSERT_TRUE(Check(renewed).ok());
  written = ReadFile(file);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(*written, renewed);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
}

TEST_F(CheckAndWriteCertTest, WriteFailureNamesTheFile) {
  // fs::remove deletes a directory only when it is empty, which holds here because nothing has
  // been written yet.
  fs::remove(host_.Under("/etc/kubernetes/pki"));
  EXPECT_EQ(Check(CertPEM({"kubernetes"})).Message(),
            "error writing /etc/kubernetes/pki/ca.crt certificate: open "
            "/etc/kubernetes/pki/ca.crt: no such file or directory");
  EXPECT_FALSE(fs::exists(host_.Under("/etc/kubernetes/pki")));
}

}  // namespace
}  // namespace vq::pki
