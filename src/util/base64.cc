/*
 * Converts between bytes and base64 text, three bytes to four characters at a time. Both
 * directions rest on one alphabet: encoding indexes it by six-bit value, and decoding uses a
 * reverse table built from it at compile time.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace vq {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeValues() {
  std::array<std::int8_t, 256> values{};
  // Minus one marks a byte outside the alphabet. Zero could not, because it is the value of 'A'.
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = MakeValues();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63],
            kAlphabet[v & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, so "M" (0x4D) becomes "TQ==". Two leftover bytes fill
  // three, so "Ma" becomes "TWE=".
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], '=', '='};
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Blanks blanks) {
  std::string kept;
  if (blanks == Base64Blanks::kSkip) {
    kept.reserve(text.size());
    for (char c : text) {
      if (!IsBlank(c)) {
        kept.push_back(c);
      }
    }
    // The view now points into kept, which is why kept is declared outside the branch.
    text = kept;
  }
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::size_t padding = 0;
    // Padding is recognised only in the last group. Any other '=' is looked up in the table, gives
    // -1 and fails the decoding.
    if (at + 4 == text.size() && text[at + 3] == '=') {
      padding = text[at + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::int8_t value = 0;
      if (i < 4 - padding) {
        value = kValues[static_cast<unsigned char>(text[at + i])];
        if (value < 0) {
          return std::nullopt;
        }
      }
      // Padded places add zero bits, so the group is always 24 bits wide. "TQ==" gives 19, 16, 0,
      // 0, which is 0x4D0000, and only the top byte is output.
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) {
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
    }
    if (padding < 1) {
      out.push_back(static_cast<char>(group & 0xFF));
    }
  }
  return out;
}

}  // namespace vq
