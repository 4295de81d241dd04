#include "nodefiles/internal/unicode_lower.h"

#include <locale.h>
#include <wctype.h>

#include "util/utf8.h"

namespace vq::nodefiles {
namespace {

// The C library's Unicode character classes and case mappings, independent of the
// process locale. Debian's libc-bin ships C.UTF-8; should it be missing, characters
// beyond ASCII keep their case.
locale_t UnicodeLocale() {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return kLocale;
}

}  // namespace

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto byte = static_cast<unsigned char>(s.front());
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a')
                                               : static_cast<char>(byte));
      s.remove_prefix(1);
      continue;
    }
    const Utf8Rune decoded = DecodeUtf8(s);
    std::uint32_t rune = decoded.rune;
    if (locale_t loc = UnicodeLocale(); loc != locale_t{}) {
      rune = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(rune), loc));
    }
    AppendUtf8(out, rune);
    s.remove_prefix(decoded.width);
  }
  return out;
}

}  // namespace vq::nodefiles
