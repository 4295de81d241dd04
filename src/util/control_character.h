// Text that goes into a node file or a host command line: a control character
// there (a line break above all) would start a line, a key or an argument of its
// own, and HTML escaping leaves control characters alone.
#pragma once

#include <algorithm>
#include <string_view>

namespace vq {

// True when `text` holds a byte from U+0000 to U+001F, or U+007F.
inline bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace vq
