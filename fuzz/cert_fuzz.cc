// Fuzz target: read arbitrary bytes as the PEM CA certificate of a task. The
// decoder must answer every input with a certificate or one of its two errors,
// never a crash or a hang; a PEM block it finds must read back the same when
// written out in the plain form. The check before the write must store the text
// unchanged exactly when it holds a certificate for the expected common name,
// and otherwise say why and write nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pki/cert_check.h"
#include "pki/internal/pem.h"
#include "support/fake_host.h"
#include "util/check.h"

namespace {

constexpr std::string_view kCertFile = "/etc/kubernetes/pki/ca.crt";
constexpr std::string_view kExpectedCN = "kubernetes";

// A scratch node whose certificate directory exists, as on a real node.
const vq::testing::FakeHost& Host() {
  static vq::testing::FakeHost host;
  static bool made = std::filesystem::create_directories(host.Under("/etc/kubernetes/pki"));
  VQ_CHECK(made);
  return host;
}

std::string Base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    for (std::size_t i = 0; i < 3; ++i) {
      group = group << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0U);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      out.push_back(i <= n ? kAlphabet[group >> (18 - 6 * i) & 0x3F] : '=');
    }
    if ((at / 3 + 1) % 16 == 0) {
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<vq::pki::PemBlock> block = vq::pki::FirstPemBlock(text);
  if (block) {
    const std::string plain = "-----BEGIN " + block->label + "-----\n" + Base64(block->bytes) +
                              "\n-----END " + block->label + "-----\n";
    std::optional<vq::pki::PemBlock> again = vq::pki::FirstPemBlock(plain);
    VQ_CHECK(again && again->label == block->label && again->bytes == block->bytes);
  }

  vq::Result<vq::pki::Certificate> cert = vq::pki::DecodeCertPEM(text);
  std::string cn;
  if (cert.ok()) {
    cn = vq::pki::SubjectCommonName(**cert);
  } else {
    VQ_CHECK(cert.error().Message() == "unable to decode provided certificate" ||
             cert.error().Message() == "unable to parse provided certificate after decoding");
  }

  const vq::testing::FakeHost& host = Host();
  std::filesystem::remove(host.Under(kCertFile));
  vq::Error err = vq::pki::CheckAndWriteCert(host.Env(), {.FileName = std::string(kCertFile),
                                                          .Contents = std::string(text),
                                                          .ExpectedCN = std::string(kExpectedCN)});
  const std::optional<std::string> written = host.ReadFile(kCertFile);
  if (!cert.ok()) {
    VQ_CHECK(err.Message() == "error checking cert: " + cert.error().Message() && !written);
  } else if (cn != kExpectedCN) {
    VQ_CHECK(err.Message() == "got invalid CN for " + std::string(kCertFile) + ": wanted " +
                                  std::string(kExpectedCN) + " but got " + cn &&
             !written);
  } else {
    VQ_CHECK(err.ok() && written == text);
  }
  return 0;
}
