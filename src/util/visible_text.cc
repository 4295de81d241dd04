#include "util/visible_text.h"

#include <cstdint>

#include "util/utf8.h"

namespace vq {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

void AppendRuneEscape(std::string& out, std::uint32_t rune) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(rune >> shift) & 0xf];
  }
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            AppendByteEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const std::size_t width = Utf8SequenceLength(text);
    if (width == 0) {
      AppendByteEscape(out, byte);
      text.remove_prefix(1);
      continue;
    }
    const std::uint32_t rune = DecodeUtf8(text).rune;
    if (rune <= 0x9f || rune == 0x2028 || rune == 0x2029) {
      AppendRuneEscape(out, rune);
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace vq
