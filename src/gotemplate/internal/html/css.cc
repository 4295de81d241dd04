/*
 * Decodes, escapes and filters text for style sheets. CssEscape works byte by byte from a table
 * and leaves harmless stretches as they are, while CssValueFilter first runs DecodeCss, so that
 * its checks see the characters an escape stands for. Identifier rules shared by the filter and
 * the keyword test sit in IsCssNmchar. No function keeps state between calls.
 */
#include "gotemplate/internal/html/css.h"

#include <array>

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/html/html_escapers.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

// Expects hex digits only; DecodeCss passes at most six, so the result fits in 24 bits.
uint32_t HexDecode(std::string_view s) {
  uint32_t n = 0;
  for (char c : s) {
    n = (n << 4) | static_cast<uint32_t>(HexDigitValue(c));
  }
  return n;
}

bool IsCssSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Skips the one optional blank that may end a hex escape; CR LF counts as
// one.
std::string_view SkipCssSpace(std::string_view s) {
  if (s.empty()) {
    return s;
  }
  switch (s[0]) {
    case '\t':
    case '\n':
    case '\f':
    case ' ':
      return s.substr(1);
    case '\r':
      if (s.size() >= 2 && s[1] == '\n') {
        return s.substr(2);
      }
      return s.substr(1);
    default:
      return s;
  }
}

using Table = std::array<std::string_view, 128>;

// An empty entry means that the character needs no escape. The backslash is the one entry that is
// not a hex escape, which CssEscape relies on when it decides about a separator.
constexpr Table MakeCssTable() {
  Table t{};
  t[0] = "\\0";
  t['\t'] = "\\9";
  t['\n'] = "\\a";
  t['\f'] = "\\c";
  t['\r'] = "\\d";
  t['"'] = "\\22";
  t['&'] = "\\26";
  t['\''] = "\\27";
  t['('] = "\\28";
  t[')'] = "\\29";
  t['+'] = "\\2b";
  t['/'] = "\\2f";
  t[':'] = "\\3a";
  t[';'] = "\\3b";
  t['<'] = "\\3c";
  t['>'] = "\\3e";
  t['\\'] = "\\\\";
  t['{'] = "\\7b";
  t['}'] = "\\7d";
  return t;
}

constexpr Table kCssTable = MakeCssTable();

}  // namespace

bool EndsWithCssKeyword(std::string_view s, std::string_view keyword) {
  if (s.size() < keyword.size()) {
    return false;
  }
  const size_t i = s.size() - keyword.size();
  // Decodes a whole character rather than a byte, so a non-ASCII letter before the keyword also
  // makes it part of a longer identifier. With keyword "url", "x: URL" matches and "curl" does
  // not.
  if (i != 0 && IsCssNmchar(DecodeLastRune(s.substr(0, i)).rune)) {
    return false;
  }
  for (size_t k = 0; k < keyword.size(); ++k) {
    if (AsciiLower(s[i + k]) != keyword[k]) {
      return false;
    }
  }
  return true;
}

// The gaps in the ranges leave out the surrogates and the code points 0xFFFE and 0xFFFF.
bool IsCssNmchar(uint32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string DecodeCss(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) {
      i = s.size();
    }
    out.append(s.substr(0, i));
    s.remove_prefix(i);
    // Either the input is used up or a lone backslash ends it; that backslash is dropped.
    if (s.size() < 2) {
      break;
    }
    if (IsHexDigit(s[1])) {
      size_t j = 2;
      // Index 0 is the backslash, so stopping at 7 allows six digits.
      while (j < s.size() && j < 7 && IsHexDigit(s[j])) {
        ++j;
      }
      uint32_t r = HexDecode(s.substr(1, j - 1));
      // Gives the last digit back to the text when the value is too large: "\110000" becomes code
      // point 0x11000 followed by a literal "0".
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      AppendRune(out, r);
      s = SkipCssSpace(s.substr(j));
    } else {
      // Any other escaped character stands for itself and is copied whole, even when it takes
      // several bytes.
      const DecodedRune r = DecodeRune(s.substr(1));
      out.append(s.substr(1, r.width));
      s.remove_prefix(1 + r.width);
    }
  }
  return out;
}

std::string CssEscape(std::string_view s) {
  std::string out;
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 || kCssTable[b].empty()) {
      continue;
    }
    const std::string_view repl = kCssTable[b];
    out.append(s.substr(written, i - written));
    out.append(repl);
    // Everything before this index is already in the output; 0 at the end means that nothing was
    // replaced.
    written = i + 1;
    // A hex escape swallows a following hex digit or blank: separate them.
    if (repl != "\\\\" &&
        (written == s.size() || IsHexDigit(s[written]) || IsCssSpace(s[written]))) {
      // Also added at the very end, as the text that follows is unknown here. For example, a quote
      // before "b" gives "\22 b", but before "x" it gives "\22x".
      out += ' ';
    }
  }
  if (written == 0) {
    return std::string(s);
  }
  out.append(s.substr(written));
  return out;
}

std::string CssValueFilter(std::string_view s) {
  // Checking the raw text would let "\28" hide a parenthesis. The decoded text is also what is
  // returned.
  std::string b = DecodeCss(s);
  std::string id;
  id.reserve(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    const char c = b[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
        return std::string(kFilterFailsafe);
      case '-':
        // "--" would let "<!--" or "-->" through. A dash is no part of the
        // identifier checked below, so "moz-binding" is caught too.
        if (i != 0 && b[i - 1] == '-') {
          return std::string(kFilterFailsafe);
        }
        break;
      default:
        // Characters that are skipped do not break up the collected letters, so "exp ression"
        // still yields "expression" below, as does any mix of upper and lower case.
        if (static_cast<unsigned char>(c) < 0x80 && IsCssNmchar(static_cast<unsigned char>(c))) {
          id += AsciiLower(c);
        }
        break;
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    return std::string(kFilterFailsafe);
  }
  return b;
}

}  // namespace gotemplate::html
