// Fuzz target: read arbitrary bytes as a PEM certificate of a task. The decoder
// must answer every input with a certificate or one of its two errors, never a
// crash or a hang; a PEM block it finds must read back the same when written
// out in the plain form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pki/cert_check.h"
#include "pki/pem.h"

namespace {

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
    if (!again || again->label != block->label || again->bytes != block->bytes) {
      std::abort();
    }
  }

  vq::Result<vq::pki::Certificate> cert = vq::pki::DecodeCertPEM(text);
  if (cert.ok()) {
    (void)vq::pki::SubjectCommonName(**cert);
  } else if (cert.error().Message() != "unable to decode provided certificate" &&
             cert.error().Message() != "unable to parse provided certificate after decoding") {
    std::abort();
  }
  return 0;
}
