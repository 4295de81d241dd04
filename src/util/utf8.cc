#include "util/utf8.h"

#include "util/check.h"

namespace vq {

std::size_t Utf8SequenceLength(std::string_view s) {
  // Past the end reads as 0, which is no continuation byte, so a truncated sequence fails the same
  // range checks as a wrong byte.
  auto at = [&](std::size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
  };
  auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  if (s.empty()) {
    return 0;
  }
  const unsigned b0 = at(0);
  const unsigned b1 = at(1);
  if (b0 < 0x80) {
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return cont(b1) ? 2 : 0;
  }
  // The second byte's range rules out overlong forms, surrogates and values
  // past U+10FFFF.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return (b1 >= lo && b1 <= hi && cont(at(2))) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return (b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3))) ? 4 : 0;
  }
  // Left over: a stray continuation byte, 0xC0, 0xC1 or a lead above 0xF4.
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      return false;
    }
    s.remove_prefix(n);
  }
  return true;
}

Utf8Rune DecodeUtf8(std::string_view s) {
  VQ_CHECK(!s.empty());
  const std::size_t n = Utf8SequenceLength(s);
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (n) {
    case 1:
      return {byte(0), 1};
    case 2:
      // 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
      return {((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    case 3:
      return {((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
    case 4:
      return {((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                  (byte(3) & 0x3F),
              4};
    default:
      return {kReplacementRune, 1};
  }
}

void AppendUtf8(std::string& out, std::uint32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    rune = kReplacementRune;
  }
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    // U+20AC becomes 0xE2 0x82 0xAC.
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace vq
