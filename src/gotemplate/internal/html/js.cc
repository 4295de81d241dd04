#include "gotemplate/internal/html/js.h"

#include <array>

#include "gotemplate/internal/html/go_strings.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

using Table = std::array<std::string_view, 128>;

// No control character below U+0020 stays raw in a literal: line breaks
// would end it, and the others would reach the page unreadable.
constexpr std::string_view kControlEscapes[0x20] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\u0008", "\\u0009", "\\u000a", "\\u000b", "\\u000c", "\\u000d", "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

// The controls, with the short escapes that JS reads the same everywhere
// ("\\v" is "v" in old IE, so U+000B keeps its hex form).
constexpr Table MakeControlTable() {
  Table t{};
  for (size_t c = 0; c < 0x20; ++c) {
    t[c] = kControlEscapes[c];
  }
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\f'] = "\\f";
  t['\r'] = "\\r";
  return t;
}

constexpr Table MakeStrTable() {
  Table t = MakeControlTable();
  // HTML specials as escapes, so that the text can go into an attribute
  // without further encoding.
  t['"'] = "\\u0022";
  t['`'] = "\\u0060";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['\\'] = "\\\\";
  return t;
}

constexpr Table MakeRegexpTable() {
  Table t = MakeControlTable();
  t['"'] = "\\u0022";
  t['$'] = "\\$";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['('] = "\\(";
  t[')'] = "\\)";
  t['*'] = "\\*";
  t['+'] = "\\u002b";
  t['-'] = "\\-";
  t['.'] = "\\.";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['?'] = "\\?";
  t['['] = "\\[";
  t['\\'] = "\\\\";
  t[']'] = "\\]";
  t['^'] = "\\^";
  t['{'] = "\\{";
  t['|'] = "\\|";
  t['}'] = "\\}";
  return t;
}

constexpr Table kStrTable = MakeStrTable();
constexpr Table kRegexpTable = MakeRegexpTable();

// Replaces the ASCII characters of `table` and the line terminators U+2028
// and U+2029, which end a JS string literal.
std::string Replace(std::string_view s, const Table& table) {
  std::string out;
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::string_view repl;
    size_t width = 1;
    if (b < 0x80) {
      repl = table[b];
    } else {
      const DecodedRune r = DecodeRune(s.substr(i));
      width = r.width;
      if (r.rune == 0x2028) {
        repl = "\\u2028";
      } else if (r.rune == 0x2029) {
        repl = "\\u2029";
      }
    }
    if (!repl.empty()) {
      if (written == 0 && out.empty()) {
        out.reserve(s.size() + 16);
      }
      out.append(s.substr(written, i - written));
      out.append(repl);
      written = i + width;
    }
    i += width;
  }
  if (written == 0) {
    return std::string(s);
  }
  out.append(s.substr(written));
  return out;
}

bool IsRegexpPrecederKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "break", "case",       "continue", "delete", "do",  "else",   "finally",
      "in",    "instanceof", "return",   "throw",  "try", "typeof", "void",
  };
  for (std::string_view k : kWords) {
    if (w == k) {
      return true;
    }
  }
  return false;
}

// Drops trailing blanks and the JS line terminators U+2028 and U+2029.
std::string_view TrimRightJsSpace(std::string_view s) {
  while (!s.empty()) {
    const char c = s.back();
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      s.remove_suffix(1);
      continue;
    }
    if (s.size() >= 3 && s.substr(s.size() - 3) == "\u2028") {
      s.remove_suffix(3);
      continue;
    }
    if (s.size() >= 3 && s.substr(s.size() - 3) == "\u2029") {
      s.remove_suffix(3);
      continue;
    }
    break;
  }
  return s;
}

}  // namespace

JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
  s = TrimRightJsSpace(s);
  if (s.empty()) {
    return preceding;
  }
  const char c = s.back();
  const size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // "++" and "--" end an operand; a lone + or - is an operator.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) {
        --start;
      }
      return ((n - start) & 1) == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      // "42." is a number.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') {
        return JsCtx::kDivOp;
      }
      return JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    // A '}' ends a block far more often than an object literal that is
    // divided.
    case '}':
      return JsCtx::kRegexp;
    default: {
      size_t j = n;
      while (j > 0 && IsJsIdentPart(static_cast<unsigned char>(s[j - 1]))) {
        --j;
      }
      if (IsRegexpPrecederKeyword(s.substr(j))) {
        return JsCtx::kRegexp;
      }
      return JsCtx::kDivOp;
    }
  }
}

bool IsJsIdentPart(uint32_t r) {
  return r == '$' || r == '_' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') ||
         (r >= 'a' && r <= 'z');
}

bool IsJsType(std::string_view mime_type) {
  // Parameters go first, then case and surrounding white space.
  const std::string m = ToLowerForAscii(mime_type.substr(0, mime_type.find(';')));
  const std::string_view v = TrimSpace(m);
  static constexpr std::string_view kTypes[] = {
      "application/ecmascript",
      "application/javascript",
      "application/json",
      "application/ld+json",
      "application/x-ecmascript",
      "application/x-javascript",
      "module",
      "text/ecmascript",
      "text/javascript",
      "text/javascript1.0",
      "text/javascript1.1",
      "text/javascript1.2",
      "text/javascript1.3",
      "text/javascript1.4",
      "text/javascript1.5",
      "text/jscript",
      "text/livescript",
      "text/x-ecmascript",
      "text/x-javascript",
  };
  for (std::string_view t : kTypes) {
    if (v == t) {
      return true;
    }
  }
  return false;
}

std::string JsStrEscape(std::string_view s) { return Replace(s, kStrTable); }

std::string JsRegexpEscape(std::string_view s) {
  std::string out = Replace(s, kRegexpTable);
  if (out.empty()) {
    return "(?:)";
  }
  return out;
}

}  // namespace gotemplate::html
