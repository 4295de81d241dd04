/*
 * Compares and trims names rune by rune, so that the few non-ASCII characters that map to ASCII
 * letters, and multi-byte white space, are recognised. The functions share no state: one builds a
 * lowered copy, one compares in place, and one returns a view into its argument.
 */
#include "gotemplate/internal/html/go_strings.h"

#include <cstdint>

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

constexpr uint32_t kCapitalIWithDot = 0x130;
// Folds with 's' but is already lower case, so EqualFoldToAscii maps it and ToLowerForAscii leaves
// it alone.
constexpr uint32_t kLongS = 0x17F;
constexpr uint32_t kKelvinSign = 0x212A;

// unicode.IsSpace.
bool IsSpace(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string ToLowerForAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kCapitalIWithDot) {
      out += 'i';
    } else if (r.rune == kKelvinSign) {
      out += 'k';
    } else if (r.rune < 0x80) {
      out += AsciiLower(static_cast<char>(r.rune));
    } else {
      // Copies the source bytes rather than encoding the rune again, so malformed input passes
      // through unchanged.
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

// Runes of `s` are matched one to one with bytes of `lower_word`, so byte lengths may differ:
// "httpſ" has six bytes yet equals "https".
bool EqualFoldToAscii(std::string_view s, std::string_view lower_word) {
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++k) {
    if (k == lower_word.size()) {
      return false;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    i += r.width;
    char c = 0;
    if (r.rune < 0x80) {
      c = AsciiLower(static_cast<char>(r.rune));
    } else if (r.rune == kLongS) {
      c = 's';
    } else if (r.rune == kKelvinSign) {
      c = 'k';
    } else {
      return false;
    }
    if (c != lower_word[k]) {
      return false;
    }
  }
  // False when `s` ended early, as "http" does against "https".
  return k == lower_word.size();
}

// The result points into `s` and is valid only as long as that text.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    if (!IsSpace(r.rune)) {
      break;
    }
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    const DecodedRune r = DecodeLastRune(s);
    if (!IsSpace(r.rune)) {
      break;
    }
    s.remove_suffix(r.width);
  }
  return s;
}

}  // namespace gotemplate::html
