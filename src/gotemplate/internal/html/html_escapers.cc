#include "gotemplate/internal/html/html_escapers.h"

#include <array>

#include "gotemplate/internal/html/attr.h"
#include "gotemplate/internal/html/go_strings.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

using Table = std::array<std::string_view, 128>;

constexpr Table MakeHtmlTable() {
  Table t{};
  t[0] = "\uFFFD";
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

constexpr Table MakeNospaceTable() {
  Table t{};
  t[0] = "&#xfffd;";
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['='] = "&#61;";
  t['>'] = "&gt;";
  // Some browsers treat a backquote as a quote.
  t['`'] = "&#96;";
  return t;
}

constexpr Table kHtmlTable = MakeHtmlTable();
constexpr Table kNospaceTable = MakeNospaceTable();

// Replaces the ASCII bytes listed in `table`; with `bad_runes` false also
// writes the noncharacters as hex references. Runs of untouched bytes are
// copied in one piece.
std::string HtmlReplace(std::string_view s, const Table& table, bool bad_runes) {
  std::string out;
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!table[b].empty()) {
        if (written == 0 && out.empty()) {
          out.reserve(s.size() + 16);
        }
        out.append(s.substr(written, i - written));
        out.append(table[b]);
        written = i + 1;
      }
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (!bad_runes &&
        ((r.rune >= 0xFDD0 && r.rune <= 0xFDEF) || (r.rune >= 0xFFF0 && r.rune <= 0xFFFF))) {
      // An invalid byte decodes as U+FFFD and is replaced too.
      out.append(s.substr(written, i - written));
      static constexpr char kHex[] = "0123456789abcdef";
      std::string ref = "&#x";
      char digits[8];
      int n = 0;
      for (uint32_t v = r.rune; v != 0; v >>= 4) {
        digits[n++] = kHex[v & 0xF];
      }
      while (n > 0) {
        ref += digits[--n];
      }
      ref += ';';
      out += ref;
      written = i + r.width;
    }
    i += r.width;
  }
  if (written == 0) {
    return std::string(s);
  }
  out.append(s.substr(written));
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view s) { return HtmlReplace(s, kHtmlTable, true); }

std::string HtmlNospaceEscape(std::string_view s) { return HtmlReplace(s, kNospaceTable, false); }

std::string HtmlNameFilter(std::string_view s) {
  if (s.empty()) {
    // An empty name would make the following value belong to the previous
    // attribute.
    return std::string(kFilterFailsafe);
  }
  // Lower case first: U+0130 and the Kelvin sign become ASCII letters.
  std::string lower = ToLowerForAscii(s);
  for (const char c : lower) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return std::string(kFilterFailsafe);
    }
  }
  if (AttrType(lower) != ContentType::kPlain) {
    return std::string(kFilterFailsafe);
  }
  return lower;
}

}  // namespace gotemplate::html
