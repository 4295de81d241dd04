/*
 * Turns the text of string, character and numeric constants into values. UnquoteString walks its
 * body with UnquoteChar, feeding each returned rest back in as the next input. Numbers first pass
 * StripUnderscores; then ParseMagnitude accumulates integers with an overflow check, while
 * ParseGoFloat vets the characters and leaves the conversion to the standard library.
 * ParseComplexConstant cuts its text into two float tokens and hands both to ParseGoFloat.
 */
#include "gotemplate/internal/unquote.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate {

namespace {

// Lowers ASCII letters by setting one bit. Other characters may change too, but none of them turns
// into a letter, so comparing the result with a letter is exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

bool ValidRune(uint32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Underscores may only separate digits, or a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // The kind of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets 0x_1f through while _1 fails.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, so 1_.5 fails here and a trailing one, as in 1_,
    // fails at the end.
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  return saw != '_';
}

// "1_000" becomes "1000" and "1__0" gives nullopt. Text without underscores is returned as it is,
// with no check of its syntax.
std::optional<std::string> StripUnderscores(std::string_view s) {
  if (s.find('_') == std::string_view::npos) {
    return std::string(s);
  }
  if (!UnderscoreOK(s)) {
    return std::nullopt;
  }
  std::string out;
  for (char c : s) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool UnquoteChar(std::string_view s, char quote, uint32_t* value, bool* multibyte,
                 std::string_view* rest) {
  if (s.empty()) {
    return false;
  }
  unsigned char c = static_cast<unsigned char>(s[0]);
  *multibyte = false;
  // A bare quote would end the literal, so it is not a character of it.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) {
    return false;
  }
  if (c >= 0x80) {
    // An invalid byte yields U+FFFD and consumes one byte; UnquoteString then writes the
    // three-byte encoding of U+FFFD in its place.
    const DecodedRune r = DecodeRune(s);
    *value = r.rune;
    *multibyte = true;
    *rest = s.substr(r.width);
    return true;
  }
  if (c != '\\') {
    *value = c;
    *rest = s.substr(1);
    return true;
  }
  if (s.size() <= 1) {
    return false;
  }
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      *value = '\a';
      break;
    case 'b':
      *value = '\b';
      break;
    case 'f':
      *value = '\f';
      break;
    case 'n':
      *value = '\n';
      break;
    case 'r':
      *value = '\r';
      break;
    case 't':
      *value = '\t';
      break;
    case 'v':
      *value = '\v';
      break;
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is exact: fewer digits fail, and further ones belong to the next
      // character. Eight hex digits just fill the 32 bits of v.
      size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      if (s.size() < n) {
        return false;
      }
      uint32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int x = HexDigitValue(s[j]);
        if (x < 0) {
          return false;
        }
        v = (v << 4) | static_cast<uint32_t>(x);
      }
      s.remove_prefix(n);
      if (e != 'x') {
        if (!ValidRune(v)) {
          return false;
        }
        *multibyte = true;
      }
      *value = v;
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // An octal escape has exactly three digits, the first being e: \101 goes 1, 8, 65, which is
      // 'A'.
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() < 2) {
        return false;
      }
      for (size_t j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) {
          return false;
        }
        v = (v << 3) | static_cast<uint32_t>(x);
      }
      s.remove_prefix(2);
      // Three octal digits reach 511, but the escape stands for one byte, so \377 is the largest
      // accepted.
      if (v > 255) {
        return false;
      }
      *value = v;
      break;
    }
    case '\\':
      *value = '\\';
      break;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \' fails inside double quotes.
      if (e != quote) {
        return false;
      }
      *value = static_cast<unsigned char>(e);
      break;
    default:
      return false;
  }
  *rest = s;
  return true;
}

std::optional<std::string> UnquoteString(std::string_view q) {
  // The length test also refuses a lone quote character, which would match itself as both front
  // and back.
  if (q.size() < 2 || q.front() != q.back()) {
    return std::nullopt;
  }
  char quote = q.front();
  std::string_view in = q.substr(1, q.size() - 2);
  if (quote == '`') {
    if (in.find('`') != std::string_view::npos) {
      return std::nullopt;
    }
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
      // Carriage returns are dropped from raw strings, so a literal with CRLF line ends equals one
      // with LF.
      if (c != '\r') {
        out += c;
      }
    }
    return out;
  }
  if (quote != '"') {
    return std::nullopt;
  }
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    // A double-quoted literal cannot span lines; a line break inside it has to be written as \n.
    if (in[0] == '\n') {
      return std::nullopt;
    }
    uint32_t r = 0;
    bool multibyte = false;
    std::string_view rest;
    if (!UnquoteChar(in, '"', &r, &multibyte, &rest)) {
      return std::nullopt;
    }
    if (r < 0x80 || !multibyte) {
      out += static_cast<char>(r);
    } else {
      AppendRune(out, r);
    }
    in = rest;
  }
  return out;
}

namespace {

// Unsigned magnitude with Go's base-0 prefixes; the text has no sign.
std::optional<uint64_t> ParseMagnitude(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  // Runs before the prefix is removed, because an underscore may follow a prefix. t below views
  // into this string, so it has to stay alive until the loop ends.
  auto clean = StripUnderscores(s);
  if (!clean) {
    return std::nullopt;
  }
  std::string_view t = *clean;
  int base = 10;
  if (t.size() >= 2 && t[0] == '0') {
    char p = Lower(t[1]);
    if (p == 'x') {
      base = 16;
      t.remove_prefix(2);
    } else if (p == 'b') {
      base = 2;
      t.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      t.remove_prefix(2);
    } else {
      // A leading zero alone means octal: 0755 is 493, and 08 fails because 8 is not below the
      // base. A single "0" is too short for this branch and stays decimal.
      base = 8;
      t.remove_prefix(1);
    }
  }
  // Catches a bare prefix such as 0x.
  if (t.empty()) {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : t) {
    int d = HexDigitValue(c);
    if (d < 0 || d >= base) {
      return std::nullopt;
    }
    // Tests before multiplying, since the product could wrap. In base 10, with v at
    // 1844674407370955161, a final 5 reaches UINT64_MAX exactly and a 6 is refused.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

}  // namespace

// A sign is not a digit, so "+5" is refused here although ParseGoInt takes it.
std::optional<uint64_t> ParseGoUint(std::string_view s) { return ParseMagnitude(s); }

std::optional<int64_t> ParseGoInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto m = ParseMagnitude(s);
  if (!m) {
    return std::nullopt;
  }
  if (neg) {
    // The negative range reaches one further than the positive, so a magnitude of exactly 2^63 is
    // allowed.
    if (*m > uint64_t{1} << 63) {
      return std::nullopt;
    }
    // Negating as unsigned wraps to the right bit pattern and avoids the signed overflow that 2^63
    // would cause.
    return static_cast<int64_t>(0 - *m);
  }
  if (*m > static_cast<uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*m);
}

// The sign and any 0x prefix are taken off by hand because from_chars accepts neither a plus nor a
// prefix.
FloatStatus ParseGoFloat(std::string_view s, double* out) {
  auto clean = StripUnderscores(s);
  if (!clean) {
    return FloatStatus::kInvalid;
  }
  std::string t = *clean;
  bool neg = false;
  size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    i = 1;
  }
  std::string_view body(t.data() + i, t.size() - i);
  if (body.empty()) {
    return FloatStatus::kInvalid;
  }
  double v = 0;
  std::from_chars_result r{};
  const bool hex = body.size() >= 2 && body[0] == '0' && Lower(body[1]) == 'x';
  if (hex) {
    // A hexadecimal mantissa needs a 'p' exponent.
    std::string_view h = body.substr(2);
    size_t p = h.find_first_of("pP");
    if (p == std::string_view::npos || p == 0) {
      return FloatStatus::kInvalid;
    }
    for (size_t k = 0; k < h.size(); ++k) {
      char c = h[k];
      if (k < p && !(HexDigitValue(c) >= 0 || c == '.')) {
        return FloatStatus::kInvalid;
      }
      if (k > p && !((c >= '0' && c <= '9') || ((c == '+' || c == '-') && k == p + 1))) {
        return FloatStatus::kInvalid;
      }
    }
    r = std::from_chars(h.data(), h.data() + h.size(), v, std::chars_format::hex);
    body = h;
  } else {
    // Also keeps out "inf" and "nan", which from_chars would otherwise read as numbers.
    for (char c : body) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
        return FloatStatus::kInvalid;
      }
    }
    r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  }
  // from_chars stops at the first character it cannot use, so "1.2.3" or "1e" leaves text over and
  // is invalid.
  if (r.ptr != body.data() + body.size()) {
    return FloatStatus::kInvalid;
  }
  // from_chars reports overflow and underflow with the same code and leaves v unset. strtod
  // separates them: 1e999 gives infinity and kRange, 1e-999 gives 0 and kOk.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to a subnormal or zero, as
    // Go's does.
    const std::string whole = (hex ? "0x" : "") + std::string(body);
    v = std::strtod(whole.c_str(), nullptr);
    if (std::isinf(v)) {
      return FloatStatus::kRange;
    }
  } else if (r.ec != std::errc()) {
    return FloatStatus::kInvalid;
  }
  *out = neg ? -v : v;
  return FloatStatus::kOk;
}

std::optional<double> ParseGoFloat(std::string_view s) {
  double v = 0;
  if (ParseGoFloat(s, &v) != FloatStatus::kOk) {
    return std::nullopt;
  }
  return v;
}

// In 0x1p-2-3e1i the first token takes 0x1p-2, as one sign may follow the exponent letter; the
// next minus then separates the parts, leaving 3e1 and i.
bool ParseComplexConstant(std::string_view text, double* real, double* imag, std::string* error) {
  // fmt.Sscan's reading of a complex128: a float token, a sign, a float
  // token and 'i', where a float token is taken by the characters it may
  // hold, not by its syntax; strconv.ParseFloat then judges each part.
  size_t i = 0;
  // Consumes one character if it is in the set; every advance of i goes through here.
  auto accept = [&](std::string_view chars) {
    if (i < text.size() && chars.find(text[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  auto float_token = [&] {
    const size_t start = i;
    // The checks for NaN and Inf keep what they matched when they fail.
    if (accept("nN") && accept("aA") && accept("nN")) {
      return text.substr(start, i - start);
    }
    accept("+-");
    if (accept("iI") && accept("nN") && accept("fF")) {
      return text.substr(start, i - start);
    }
    std::string_view digits = "0123456789_";
    std::string_view exponent = "eEpP";
    // In hexadecimal e is a digit, so only p can start the exponent. A leading 0 without x stays
    // consumed as part of a decimal token.
    if (accept("0") && accept("xX")) {
      digits = "0123456789aAbBcCdDeEfF_";
      exponent = "pP";
    }
    while (accept(digits)) {
    }
    if (accept(".")) {
      while (accept(digits)) {
      }
    }
    if (accept(exponent)) {
      accept("+-");
      while (accept("0123456789_")) {
      }
    }
    return text.substr(start, i - start);
  };
  const std::string_view real_text = float_token();
  if (!accept("+-")) {
    *error = "syntax error scanning complex number";
    return false;
  }
  // The accepted sign is the character just before i. It is joined to the imaginary part so that
  // both the value and the error text carry it.
  const char imag_sign = text[i - 1];
  const std::string imag_text = imag_sign + std::string(float_token());
  if (!accept("i")) {
    *error = "syntax error scanning complex number";
    return false;
  }
  // The real part is judged first, so its error wins; if only the imaginary part fails, *real has
  // already been written.
  for (auto [part, out] : {std::pair{std::string_view(real_text), real},
                           std::pair{std::string_view(imag_text), imag}}) {
    // (Sscan reads a decimal mantissa with a binary exponent, 1p4, itself,
    // but the lexer never lets one through.)
    const FloatStatus status = ParseGoFloat(part, out);
    if (status != FloatStatus::kOk) {
      *error = "strconv.ParseFloat: parsing " + Quote(part) + ": " +
               (status == FloatStatus::kRange ? "value out of range" : "invalid syntax");
      return false;
    }
  }
  return true;
}

}  // namespace gotemplate
