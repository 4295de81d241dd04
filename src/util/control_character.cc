#include "util/control_character.h"

#include <cstdint>

#include "util/utf8.h"

namespace vq {

bool HoldsControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f) {
        return true;
      }
      ++i;
      continue;
    }
    const Utf8Rune r = DecodeUtf8(text.substr(i));
    const std::uint32_t rune = r.width > 1 ? r.rune : 0;
    if ((rune >= 0x80 && rune <= 0x9f) || rune == 0x2028 || rune == 0x2029) {
      return true;
    }
    i += r.width;
  }
  return false;
}

}  // namespace vq
