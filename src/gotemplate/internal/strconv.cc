/*
 * Renders floating-point numbers and quoted text by appending to a caller's string. AppendFloat
 * handles NaN, infinities and the sign first, so the helpers behind it see finite, non-negative
 * values. The b and x formats work directly on the bits, and f with a precision goes straight to
 * std::to_chars. The e, g and shortest f formats pass through ToDecimal, whose Decimal is then
 * laid out by AppendE or AppendF. AppendQuote and AppendQuoteRune share AppendQuotedRune for
 * choosing escapes.
 */
#include "gotemplate/internal/strconv.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "gotemplate/internal/utf8.h"

namespace gotemplate {

namespace {

// Tests run from specific to general: the active quote and the backslash are printable, so they
// must be escaped before the printable test lets them through. The other kind of quote passes
// unescaped.
void AppendQuotedRune(std::string& out, uint32_t r, char quote, bool ascii_only) {
  static const char kHex[] = "0123456789abcdef";
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += kHex[(r >> 4) & 15];
    out += kHex[r & 15];
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    // Writes four hex digits from the highest down: U+200B yields 2, 0, 0, b.
    for (int s = 12; s >= 0; s -= 4) {
      out += kHex[(r >> s) & 15];
    }
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) {
      out += kHex[(r >> s) & 15];
    }
  }
}

// Shortest or fixed-precision decimal digits of |v| for %e/%f/%g, as Go's
// strconv produces them: the digits, and the position of the decimal point.
struct Decimal {
  std::string digits;  // no leading zeros; "0" for zero
  // The value is 0.DIGITS times ten to the dp: "12345" with dp 4 is 1234.5, and "5" with dp -1 is
  // 0.05.
  int dp = 0;          // decimal point position relative to digits
};

// Prints in scientific form and takes the text apart: 1234.5 becomes "1.2345e+03", hence digits
// "12345" and dp 4.
Decimal ToDecimal(double v, int prec_digits) {
  // prec_digits < 0: shortest round trip; else that many significant digits.
  // Room for the sign, the digits, the point and "e-324"; the shortest form
  // never needs more than 17 digits.
  std::string buf(static_cast<size_t>(prec_digits > 0 ? prec_digits : 17) + 16, '\0');
  char* first = buf.data();
  char* last = first + buf.size();
  std::to_chars_result r;
  if (prec_digits < 0) {
    r = std::to_chars(first, last, v, std::chars_format::scientific);
  } else {
    // to_chars counts digits after the point, and scientific form has one before it, hence the
    // minus one.
    r = std::to_chars(first, last, v, std::chars_format::scientific,
                      prec_digits > 0 ? prec_digits - 1 : 0);
  }
  Decimal d;
  std::string_view s(first, r.ec == std::errc() ? static_cast<size_t>(r.ptr - first) : 0);
  size_t e = s.find('e');
  // Zero is reduced to a single digit because the formatters recognise it by digits == "0"; at
  // three digits to_chars would give "0.00e+00", and "000" would miss that test.
  if (v == 0 || e == std::string_view::npos || e + 1 >= s.size()) {
    d.digits.assign(1, '0');
    return d;
  }
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') {
      d.digits += s[i];
    }
  }
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.dp = exp + 1;
  return d;
}

// Go's strconv %e with `prec` digits after the point (prec < 0: shortest).
void AppendE(std::string& out, const Decimal& d, int prec, char fmt) {
  out += d.digits[0];
  int frac = prec < 0 ? static_cast<int>(d.digits.size()) - 1 : prec;
  if (frac > 0) {
    out += '.';
    for (int i = 1; i <= frac; ++i) {
      out += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
    }
  }
  out += fmt;
  // Zero has dp 0, which would otherwise print an exponent of -1.
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  // The exponent has at least two digits, so 5 is written as 05.
  if (exp < 10) {
    out += '0';
    out += static_cast<char>('0' + exp);
  } else {
    out += std::to_string(exp);
  }
}

// Go's strconv %f with `frac` digits after the point.
void AppendF(std::string& out, const Decimal& d, int frac) {
  // Positions outside the digits print as zeros: "12" with dp 4 gives 1200, and "5" with dp -1 and
  // frac 2 gives 0.05.
  int nd = static_cast<int>(d.digits.size());
  bool zero = d.digits == "0";
  if (!zero && d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) {
      out += i < nd ? d.digits[static_cast<size_t>(i)] : '0';
    }
  } else {
    out += '0';
  }
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; ++i) {
      int j = d.dp + i;
      out += (!zero && j >= 0 && j < nd) ? d.digits[static_cast<size_t>(j)] : '0';
    }
  }
}

// %b: the exact binary form, decimal mantissa and power of two.
void AppendBinaryFloat(std::string& out, double v) {
  // The value equals mantissa times two to the exponent, with the mantissa as an integer: 1.0
  // prints as 4503599627370496p-52.
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    // A denormal has no implicit leading bit and shares the scale of exponent field 1.
    ++exp;  // denormal
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp += -1023 - 52;
  out += std::to_string(mant);
  out += 'p';
  if (exp >= 0) {
    out += '+';
  }
  out += std::to_string(exp);
}

// %x: hexadecimal mantissa and a power of two, as 0x1.8p+01; `prec` hex
// digits after the point (-1: as many as needed).
void AppendHexFloat(std::string& out, double v, int prec, char fmt) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp -= 1023;
  if (mant == 0) {
    exp = 0;
  }
  // Leading 1 at bit 60.
  mant <<= 60 - 52;
  // Only denormals loop here; a normal number already has its leading bit at 60.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Sixty fraction bits make 15 hex digits, so a larger precision cuts nothing off.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec) * 4;
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even: extra holds the dropped bits with one half at bit 59, and the low kept
    // bit breaks a tie. At precision 1, 0x1.08 stays 0x1.0 while 0x1.18 becomes 0x1.2.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) {
      ++mant;
    }
    mant <<= 60 - shift;
    // Rounding up can carry into the next bit: 1.5 at precision 0 becomes 2, printed as 0x1p+01.
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the printed leading bit out of the word and brings the first fraction digit to the top
  // four bits.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) {
    out += '0';
  }
  out += std::to_string(a);
}

}  // namespace

void AppendFloat(std::string& out, double v, char fmt, int prec) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // signbit also catches negative zero, which a comparison with 0 would miss; it prints as -0.
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  bool shortest = prec < 0;
  switch (fmt) {
    case 'b':
      AppendBinaryFloat(out, v);
      return;
    case 'x':
    case 'X':
      AppendHexFloat(out, v, prec, fmt);
      return;
    case 'e':
    case 'E': {
      // One digit stands before the point, so prec digits after it need prec + 1 significant ones.
      Decimal d = ToDecimal(v, shortest ? -1 : prec + 1);
      AppendE(out, d, shortest ? -1 : prec, fmt);
      return;
    }
    case 'f':
    case 'F': {
      if (shortest) {
        Decimal d = ToDecimal(v, -1);
        // 1234.5 has five digits and dp 4, leaving one after the point. Zero would also compute
        // one, so it is excluded below.
        int frac = static_cast<int>(d.digits.size()) - d.dp;
        AppendF(out, d, frac > 0 && d.digits != "0" ? frac : 0);
        return;
      }
      // Fixed precision after the point: let to_chars round exactly.
      std::string buf(static_cast<size_t>(350 + prec), '\0');
      // The largest double has 309 digits before the point, so the buffer has room for them and
      // the requested fraction.
      auto r =
          std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
      if (r.ec == std::errc()) {
        out.append(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
      }
      return;
    }
    default: {  // g, G
      int eprec = prec;
      Decimal d;
      if (shortest) {
        d = ToDecimal(v, -1);
        eprec = 6;
      } else {
        if (prec == 0) {
          prec = 1;
        }
        d = ToDecimal(v, prec);
        // Drop trailing zeros of the rounded digits, as %g does.
        while (d.digits.size() > 1 && d.digits.back() == '0') {
          d.digits.pop_back();
        }
        eprec = prec;
        int nd = static_cast<int>(d.digits.size());
        // Lowering eprec never forces exponent form: with nd >= dp, exp is at most nd - 1.
        if (eprec > nd && nd >= d.dp) {
          eprec = nd;
        }
      }
      int exp = d.digits == "0" ? 0 : d.dp - 1;
      // At precision 3, 1234567 has exponent 6 and prints as 1.23e+06; in shortest form 0.0001
      // stays fixed and 0.00001 becomes 1e-05.
      if (exp < -4 || exp >= eprec) {
        AppendE(out, d, static_cast<int>(d.digits.size()) - 1, fmt == 'G' ? 'E' : 'e');
        return;
      }
      int frac = static_cast<int>(d.digits.size()) - d.dp;
      AppendF(out, d, d.digits == "0" ? 0 : (frac > 0 ? frac : 0));
      return;
    }
  }
}

void AppendQuote(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendQuotedRune(out, c, '"', ascii_only);
      ++i;
      continue;
    }
    const auto [r, size] = DecodeRune(s.substr(i));
    // Width one marks an undecodable byte, escaped as itself (\xff); a real U+FFFD is three bytes
    // wide and takes the other branch.
    if (r == kRuneError && size == 1) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      AppendQuotedRune(out, r, '"', ascii_only);
    }
    i += size;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    s.remove_prefix(r.width);
    // A wider rune has decoded properly, including a genuine U+FFFD, so only the byte order mark
    // is refused here.
    if (r.width > 1) {
      // Invisible, so it would be lost between quotes.
      if (r.rune == 0xFEFF) {
        return false;
      }
      continue;
    }
    if (r.rune == kRuneError) {
      return false;
    }
    if ((r.rune < ' ' && r.rune != '\t') || r.rune == '`' || r.rune == 0x7F) {
      return false;
    }
  }
  return true;
}

void AppendQuoteRune(std::string& out, uint32_t r, bool ascii_only) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = kRuneError;
  }
  out += '\'';
  AppendQuotedRune(out, r, '\'', ascii_only);
  out += '\'';
}

}  // namespace gotemplate
