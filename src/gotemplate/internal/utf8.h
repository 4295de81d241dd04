// UTF-8 decoding and encoding with Go's rules: an invalid or truncated
// sequence decodes as U+FFFD with a width of one byte, so that bytes the
// escapers do not touch pass through unchanged and formatting can tell them
// apart from a real U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gotemplate {

inline constexpr uint32_t kRuneError = 0xFFFD;

struct DecodedRune {
  uint32_t rune;
  size_t width;
};

// Decodes the rune at the front of `s` (which must not be empty).
inline DecodedRune DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  auto cont = [&](size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) {
      return {((b0 & 0x1Fu) << 6) | (at(1) & 0x3F), 2};
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const uint32_t r = ((b0 & 0x0Fu) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
        return {r, 3};
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const uint32_t r =
          ((b0 & 0x07u) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) {
        return {r, 4};
      }
    }
  }
  return {kRuneError, 1};
}

// Decodes the last rune of `s` (which must not be empty).
inline DecodedRune DecodeLastRune(std::string_view s) {
  const size_t end = s.size();
  size_t start = end - 1;
  const size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  DecodedRune r = DecodeRune(s.substr(start));
  if (start + r.width != end) {
    return {kRuneError, 1};
  }
  return r;
}

// The first n runes of `s`, an invalid byte counting as one rune.
inline std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    i += DecodeRune(s.substr(i)).width;
  }
  return s.substr(0, i);
}

// Appends the UTF-8 encoding of a code point (invalid ones as U+FFFD).
inline void AppendRune(std::string& out, uint32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = kRuneError;
  }
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace gotemplate
