// UTF-8 as the daemon reads it: well-formed sequences only (no overlong forms,
// surrogates or values past U+10FFFF), an ill-formed byte counting as one
// U+FFFD.
//
//   for (std::string_view rest = text; !rest.empty();) {
//     const Utf8Rune r = DecodeUtf8(rest);
//     AppendUtf8(out, Transform(r.rune));
//     rest.remove_prefix(r.width);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq {

inline constexpr std::uint32_t kReplacementRune = 0xFFFD;

struct Utf8Rune {
  std::uint32_t rune;
  std::size_t width;  // bytes taken from the text: 1 to 4
};

// Length of the well-formed sequence at the front of `s` (1 for ASCII, up to 4),
// or 0 when `s` is empty or its first bytes form none.
std::size_t Utf8SequenceLength(std::string_view s);

// True when every byte of `s` belongs to a well-formed sequence.
bool IsValidUtf8(std::string_view s);

// The rune at the front of `s`, which must not be empty; an ill-formed byte is
// U+FFFD with a width of 1.
Utf8Rune DecodeUtf8(std::string_view s);

// Appends the encoding of `rune`; a surrogate or a value past U+10FFFF is
// appended as U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t rune);

}  // namespace vq
