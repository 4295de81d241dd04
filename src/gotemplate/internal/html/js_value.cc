/*
 * Turns template values into JavaScript source text. A single value is serialised recursively by
 * kind, with helpers for strings, byte strings and floats appending to one shared output buffer;
 * several values are first printed into one string. Failure travels back as false plus an error
 * text, and the entry point then drops the partial output and emits a comment followed by null. On
 * success it finally decides whether the JSON needs blanks around it.
 */
#include "gotemplate/internal/html/js_value.h"

#include <cmath>

#include "gotemplate/internal/format.h"
#include "gotemplate/internal/html/js.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `s` as a quoted JSON string. `start` marks the first byte not yet copied: ordinary bytes
// only advance `i`, and each escape first flushes the run before it, then moves `start` past the
// replaced bytes.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // '<', '>' and '&' are escaped as well, so a string holding "</script>" cannot end the
      // script element around it.
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
          break;
      }
      ++i;
      start = i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    // The width tells a malformed byte from a genuine U+FFFD, which takes three bytes and is
    // copied as it stands.
    if (r.rune == kRuneError && r.width == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      i += r.width;
      start = i;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      // The two line separators differ only in their last hex digit, 8 or 9.
      out += kHex[r.rune & 0xF];
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  out.append(s.substr(start));
  out += '"';
}

void AppendBase64(std::string& out, std::string_view s) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes: "Man" becomes TWFu.
    const uint32_t v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two left-over bytes are padded with '=' to a full group of four: "M" gives TQ== and
  // "Ma" gives TWE=.
  if (const size_t rest = s.size() - i; rest > 0) {
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    if (rest == 2) {
      v |= static_cast<unsigned char>(s[i + 1]) << 8;
    }
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

// Go's JSON number form: fixed notation for magnitudes in [1e-6, 1e21),
// exponent notation otherwise, shortest digits that round-trip.
bool AppendJsonFloat(std::string& out, double f, std::string* err) {
  // JSON has no notation for these. Nothing has been added to `out` at this point.
  if (std::isnan(f) || std::isinf(f)) {
    std::string text;
    AppendFloat(text, f);
    *err = "json: unsupported value: " + text;
    return false;
  }
  const double abs = std::fabs(f);
  // Zero is excluded explicitly, since it is below 1e-6 but must print in fixed form.
  const bool exp_form = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  std::string text;
  AppendFloat(text, f, exp_form ? 'e' : 'f');
  if (exp_form) {
    // "1e-07" becomes "1e-7".
    const size_t n = text.size();
    // Only a negative exponent padded with a zero matches. 1e-10 has '1' in that place and stays,
    // and positive exponents start at 21 here.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
  }
  out.append(text);
  return true;
}

}  // namespace

// Lists, maps and records recurse and stop at the first element that fails. `out` then holds an
// unfinished prefix such as "[1,", so a caller must discard it when the result is false.
bool AppendJson(std::string& out, const Value& v, std::string* err) {
  switch (v.kind()) {
    case Kind::kNoValue:
    case Kind::kNil:
      out += "null";
      return true;
    case Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return true;
    case Kind::kInt:
      out += std::to_string(v.int_value());
      return true;
    case Kind::kUint:
      out += std::to_string(v.uint_value());
      return true;
    case Kind::kFloat:
      return AppendJsonFloat(out, v.float_value(), err);
    case Kind::kComplex:
      *err = "json: unsupported type: complex128";
      return false;
    case Kind::kString:
      AppendJsonString(out, v.string_value());
      return true;
    case Kind::kBytes:
      AppendBase64(out, v.string_value());
      return true;
    case Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (!AppendJson(out, item, err)) {
          return false;
        }
      }
      out += ']';
      return true;
    }
    case Kind::kStringList: {
      // A nil list prints as null, whereas an empty one that is not nil prints as [].
      if (v.is_typed_nil()) {
        out += "null";
        return true;
      }
      out += '[';
      bool first = true;
      for (const std::string& item : v.string_list()) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJsonString(out, item);
      }
      out += ']';
      return true;
    }
    case Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.map()) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJsonString(out, key);
        out += ':';
        if (!AppendJson(out, item, err)) {
          return false;
        }
      }
      out += '}';
      return true;
    }
    case Kind::kStringMap: {
      if (v.is_typed_nil()) {
        out += "null";
        return true;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.string_map()) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJsonString(out, key);
        out += ':';
        AppendJsonString(out, item);
      }
      out += '}';
      return true;
    }
    case Kind::kRecord: {
      out += '{';
      bool first = true;
      for (const RecordField& field : v.fields()) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJsonString(out, field.name);
        out += ':';
        if (!AppendJson(out, field.value, err)) {
          return false;
        }
      }
      out += '}';
      return true;
    }
  }
  out += "null";
  return true;
}

std::string JsValEscape(std::span<const Value> args) {
  std::string json;
  std::string err;
  bool ok = true;
  if (args.size() == 1) {
    ok = AppendJson(json, args[0], &err);
  } else {
    // Also taken for no arguments at all. The result is a single string literal, whatever kinds
    // the operands had.
    AppendJsonString(json, Sprint(args));
  }
  if (!ok) {
    // The blank keeps "x/{{.}}" from opening a line comment.
    std::string text;
    for (size_t p = 0; p < err.size(); ++p) {
      if (err[p] == '*' && p + 1 < err.size() && err[p + 1] == '/') {
        text += "* ";
      } else {
        text += err[p];
      }
    }
    // `json` is ignored here because it may be cut off midway. The trailing null keeps the
    // expression valid.
    return " /* " + text + " */null ";
  }
  if (json.empty()) {
    return " null ";
  }
  const uint32_t first = DecodeRune(json).rune;
  const uint32_t last = DecodeLastRune(json).rune;
  // Either end is enough to pad both: -5 starts with '-' but ends in a digit, so it becomes " -5
  // ". Quoted strings, lists and objects begin and end with punctuation and are returned as they
  // are.
  if (IsJsIdentPart(first) || IsJsIdentPart(last)) {
    // Keep numbers and names from running into keywords such as "in".
    std::string out;
    out.reserve(json.size() + 2);
    out += ' ';
    out += json;
    out += ' ';
    return out;
  }
  return json;
}

}  // namespace gotemplate::html
