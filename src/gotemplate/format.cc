/*
 * Turns values into text the way Go's fmt and strconv do: printf-style formats, the print family,
 * quoting and floating-point digits. A format is scanned verb by verb; the flags, width and
 * precision found are stored in one Spec, and the argument is then dispatched by kind to a
 * formatter that reads that Spec while appending to the output. Containers recurse with the same
 * Spec, so width and flags apply to their elements. Mistakes in a format are never reported as
 * errors but written into the output as "%!" markers.
 */
#include "gotemplate/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gotemplate/utf8.h"

namespace gotemplate {

namespace {

// The first sixteen entries are digits; entry 16 is the letter of the hexadecimal prefix, so one
// table gives both in matching case.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Whether Go's unicode.IsPrint holds, for the ranges that matter in
// practice: controls, format characters, separators other than U+0020,
// surrogates, private use and non-characters are not printable.
bool IsPrintRune(uint32_t r) {
  if (r < 0x80) {
    return r >= 0x20 && r < 0x7f;
  }
  if (r < 0xA0 || r == 0xAD) {
    return false;
  }
  if (r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) {
    return false;
  }
  if (r == 0x061C || r == 0x180E || (r >= 0x0600 && r <= 0x0605) || r == 0x06DD || r == 0x070F) {
    return false;
  }
  if ((r >= 0xD800 && r <= 0xDFFF) || (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) {
    return false;
  }
  // The mask clears the plane and the lowest bit, so the last two code points of each plane match:
  // 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) {
    return false;
  }
  if (r >= 0xE0000 && r <= 0xE007F) {
    return false;
  }
  return r <= 0x10FFFF;
}

// Counts runes, not bytes, for padding. The loop ends because decoding non-empty input always
// advances.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += DecodeRune(s.substr(i)).width;
    ++n;
  }
  return n;
}

void AppendQuotedRune(std::string& out, uint32_t r, char quote, bool ascii_only) {
  static const char kHex[] = "0123456789abcdef";
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrintRune(r)) : IsPrintRune(r)) {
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

// The formatting state of one verb: flags, width and precision.
struct Spec {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // For %v, DoPrintf moves plus and sharp into these two. Nested numbers then print without a sign
  // or base prefix, while records and strings still see that %+v or %#v was asked for.
  bool plus_v = false;
  bool sharp_v = false;
  // Presence is stored apart from the number because zero has a meaning of its own: "%.0f" asks
  // for no decimals, while "%f" uses the default of 6.
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

// Formats arguments onto the end of a caller's string, which must outlive it. PrintArg handles one
// argument under the current spec, and DoPrintf fills spec for each verb before calling it.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void PrintArg(const Value& v, uint32_t verb);
  void DoPrintf(std::string_view format, std::span<const Value> args);

  Spec spec;

 private:
  void WritePadding(int n) {
    // Zero or less writes nothing, so callers can pass the difference between width and length
    // without checking it.
    if (n > 0) {
      out_.append(static_cast<size_t>(n), spec.zero ? '0' : ' ');
    }
  }
  void Pad(std::string_view s) {
    if (!spec.wid_present || spec.wid == 0) {
      out_ += s;
      return;
    }
    // The width is measured in runes: a two-byte "é" under %5s gets four spaces, not three.
    int width = spec.wid - static_cast<int>(RuneCount(s));
    if (!spec.minus) {
      WritePadding(width);
      out_ += s;
    } else {
      out_ += s;
      WritePadding(width);
    }
  }
  void PadNoZero(std::string_view s) {
    // For text whose zeros were already placed, or that must not get any. The flag is put back
    // because the next element of a list is formatted with the same spec.
    bool old = spec.zero;
    spec.zero = false;
    Pad(s);
    spec.zero = old;
  }

  void FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits);
  void FmtIntegerVerb(uint64_t v, bool is_signed, uint32_t verb, const Value& arg);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void FmtFloat(double v, uint32_t verb, int prec);
  void FmtFloatVerb(double v, uint32_t verb, const Value& arg);
  void FmtString(std::string_view s, uint32_t verb, const Value& arg);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtBytes(std::string_view b, uint32_t verb, const Value& arg);
  void PrintValue(const Value& v, uint32_t verb, int depth);
  void BadVerb(uint32_t verb, const Value* arg);
  std::string_view Truncate(std::string_view s) const;

  std::string& out_;
};

std::string_view Printer::Truncate(std::string_view s) const {
  if (spec.prec_present) {
    return FirstRunes(s, static_cast<size_t>(std::max(spec.prec, 0)));
  }
  return s;
}

// Writes the marker for a verb that does not fit its argument: "%!z(TYPE=VALUE)", or "%!z(<nil>)"
// for nil. The value is printed with 'v', which PrintArg accepts for every kind, so this cannot
// call itself without end.
void Printer::BadVerb(uint32_t verb, const Value* arg) {
  out_ += "%!";
  AppendRune(out_, verb);
  out_ += '(';
  if (arg != nullptr && !arg->is_nil_like()) {
    out_ += arg->TypeName();
    out_ += '=';
    // The saved copy guarantees that the elements after this one are formatted with the spec they
    // started with.
    Spec saved = spec;
    PrintArg(*arg, 'v');
    spec = saved;
  } else {
    out_ += "<nil>";
  }
  out_ += ')';
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) {
    // Negating in unsigned arithmetic is defined for every input; the smallest int64 becomes 2^63,
    // which a signed negation could not hold.
    u = 0 - u;
  }
  int prec = 0;
  if (spec.prec_present) {
    prec = spec.prec;
    // An explicit precision of zero prints the value zero as no digits at all, leaving just the
    // width in spaces.
    if (prec == 0 && u == 0) {
      bool old = spec.zero;
      spec.zero = false;
      WritePadding(spec.wid);
      spec.zero = old;
      return;
    }
  } else if (spec.zero && spec.wid_present) {
    // Zero padding is done as extra digits so that the sign stays in front. For %06d and -42 the
    // precision is 6 - 1 = 5, giving "00042" and then "-00042".
    prec = spec.wid;
    if (negative || spec.plus || spec.space) {
      --prec;
    }
  }
  // Right to left into a buffer large enough for 64 binary digits, the
  // requested zeros and the prefixes.
  std::string buf(static_cast<size_t>(68 + (prec > 0 ? prec : 0)), '\0');
  size_t i = buf.size();
  uint64_t b = static_cast<uint64_t>(base);
  // The last digit is written after the loop, so zero still produces one digit.
  while (u >= b) {
    buf[--i] = digits[u % b];
    u /= b;
  }
  buf[--i] = digits[u];
  while (i > 0 && prec > static_cast<int>(buf.size() - i)) {
    buf[--i] = '0';
  }
  if (spec.sharp) {
    switch (base) {
      case 2:
        buf[--i] = 'b';
        buf[--i] = '0';
        break;
      case 8:
        // An octal number that already starts with 0, through padding or because it is zero, gets
        // no second one.
        if (buf[i] != '0') {
          buf[--i] = '0';
        }
        break;
      case 16:
        buf[--i] = digits[16];
        buf[--i] = '0';
        break;
      default:
        break;
    }
  }
  // The 'O' verb has its own "0o" prefix, whatever the sharp flag says. The sign is added after
  // this, since the buffer fills from right to left.
  if (verb == 'O') {
    buf[--i] = 'o';
    buf[--i] = '0';
  }
  if (negative) {
    buf[--i] = '-';
  } else if (spec.plus) {
    buf[--i] = '+';
  } else if (spec.space) {
    buf[--i] = ' ';
  }
  PadNoZero(std::string_view(buf).substr(i));
}

void Printer::FmtC(uint64_t c) {
  // A negative integer arrives as a huge unsigned number, so this one test turns it, too, into the
  // replacement character.
  uint32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(c);
  std::string s;
  AppendRune(s, r);
  PadNoZero(s);
}

void Printer::FmtQc(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(c);
  std::string s = "'";
  AppendQuotedRune(s, r, '\'', spec.plus);
  s += '\'';
  PadNoZero(s);
}

void Printer::FmtUnicode(uint64_t u) {
  char buf[32];
  // At least four digits, and more when needed. With the sharp flag the character follows: 65
  // under %#U gives "U+0041 'A'".
  int n = std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(u));
  std::string s(buf, static_cast<size_t>(n));
  if (spec.sharp && u <= 0x10FFFF && IsPrintRune(static_cast<uint32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<uint32_t>(u));
    s += '\'';
  }
  PadNoZero(s);
}

void Printer::FmtIntegerVerb(uint64_t v, bool is_signed, uint32_t verb, const Value& arg) {
  // Picks base and digit case. Signedness matters only to FmtInteger; the character verbs read the
  // raw bits and reject large values themselves.
  switch (verb) {
    case 'v':
    case 'd':
      FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      break;
    case 'b':
      FmtInteger(v, 2, is_signed, verb, kLowerDigits);
      break;
    case 'o':
    case 'O':
      FmtInteger(v, 8, is_signed, verb, kLowerDigits);
      break;
    case 'x':
      FmtInteger(v, 16, is_signed, verb, kLowerDigits);
      break;
    case 'X':
      FmtInteger(v, 16, is_signed, verb, kUpperDigits);
      break;
    case 'c':
      FmtC(v);
      break;
    case 'q':
      FmtQc(v);
      break;
    case 'U':
      FmtUnicode(v);
      break;
    default:
      BadVerb(verb, &arg);
  }
}

// Shortest or fixed-precision decimal digits of |v| for %e/%f/%g, as Go's
// strconv produces them: the digits, and the position of the decimal point.
struct Decimal {
  std::string digits;  // no leading zeros; "0" for zero
  // The value is 0.DIGITS times ten to this power: 1234.5 is "12345" with 4, and 0.00012 is "12"
  // with -3.
  int dp = 0;          // decimal point position relative to digits
};

Decimal ToDecimal(double v, int prec_digits) {
  // prec_digits < 0: shortest round trip; else that many significant digits.
  char buf[64];
  std::to_chars_result r;
  if (prec_digits < 0) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    // to_chars counts the digits after the point, and scientific form has one before it, hence one
    // less.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                      prec_digits > 0 ? prec_digits - 1 : 0);
  }
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Decimal d;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') {
      d.digits += s[i];
    }
  }
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is parsed as part of
  // the number.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.dp = exp + 1;
  // Zero gets one fixed form whatever the precision gave, because the code below recognizes it by
  // comparing the digits with "0".
  if (v == 0) {
    d.dp = 0;
    d.digits = "0";
  }
  return d;
}

// Go's strconv %e with `prec` digits after the point (prec < 0: shortest).
void AppendE(std::string& out, const Decimal& d, int prec, char fmt) {
  out += d.digits[0];
  // Does not round: the digits must already be cut to the wanted number, and missing ones are
  // filled with zeros. With digits "123", position 4 and prec 2 the result is "1.23e+03".
  int frac = prec < 0 ? static_cast<int>(d.digits.size()) - 1 : prec;
  if (frac > 0) {
    out += '.';
    for (int i = 1; i <= frac; ++i) {
      out += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
    }
  }
  out += fmt;
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  // The exponent has at least two digits.
  if (exp < 10) {
    out += '0';
    out += static_cast<char>('0' + exp);
  } else {
    out += std::to_string(exp);
  }
}

// Go's strconv %f with `frac` digits after the point.
void AppendF(std::string& out, const Decimal& d, int frac) {
  int nd = static_cast<int>(d.digits.size());
  bool zero = d.digits == "0";
  if (!zero && d.dp > 0) {
    // Positions past the last digit are zeros: "12" with point position 4 gives "1200".
    for (int i = 0; i < d.dp; ++i) {
      out += i < nd ? d.digits[static_cast<size_t>(i)] : '0';
    }
  } else {
    out += '0';
  }
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; ++i) {
      // A negative index is a zero between the point and the first digit. For "12" with position
      // -3 and five decimals, j runs from -3 to 1 and writes "00012", making 0.00012.
      int j = d.dp + i;
      out += (!zero && j >= 0 && j < nd) ? d.digits[static_cast<size_t>(j)] : '0';
    }
  }
}

// %b: the exact binary form, decimal mantissa and power of two.
void AppendBinaryFloat(std::string& out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  // A stored exponent of 0 means no implied leading bit, and the scale is that of exponent 1;
  // other values get the bit added.
  if (exp == 0) {
    ++exp;  // denormal
  } else {
    mant |= uint64_t{1} << 52;
  }
  // Removes the bias and the 52 fraction bits, since the mantissa is printed as a whole number:
  // 1.0 becomes 4503599627370496p-52.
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
  // Brings a denormal into the same form as other numbers, with its first 1 at bit 60. Zero has no
  // such bit and skips the loop, with the exponent set to 0 above.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec) * 4;
    // Rounds half to even. `extra` holds the dropped bits, scaled so that one half is bit 59;
    // or-ing in the lowest kept bit lifts an exact tie above one half only when that bit is odd.
    // For 1.5 with no digits, the tie with kept value 1 rounds up to 2.
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) {
      ++mant;
    }
    mant <<= 60 - shift;
    // Rounding up may carry into bit 61. Halving the mantissa and raising the exponent restores
    // the leading 1, so 1.5 with no digits prints as 0x1p+01.
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the leading digit out at the top, so the next hexadecimal digit is always found at bit
  // 60.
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

// strconv.FormatFloat(v, fmt, prec, 64) for fmt in b e E f F g G x X.
void FormatFloat(std::string& out, double v, char fmt, int prec) {
  // NaN and infinities are dealt with first because the digit code expects a finite number. The
  // sign is written here and removed, so the rest sees only magnitudes; testing the sign bit keeps
  // the minus of negative zero.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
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
      Decimal d = ToDecimal(v, shortest ? -1 : prec + 1);
      AppendE(out, d, shortest ? -1 : prec, fmt);
      return;
    }
    case 'f':
    case 'F': {
      if (shortest) {
        Decimal d = ToDecimal(v, -1);
        // As many decimals as the shortest digits need: 1234.5 has 5 digits and position 4, so
        // one. Whole numbers give zero or less and print without a point.
        int frac = static_cast<int>(d.digits.size()) - d.dp;
        AppendF(out, d, frac > 0 && d.digits != "0" ? frac : 0);
        return;
      }
      // Fixed precision after the point: let to_chars round exactly.
      std::string buf(static_cast<size_t>(350 + prec), '\0');
      // The largest double has 309 digits before the point, so 350 plus the precision leaves room
      // for the point and all decimals.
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
        // The shortest form switches to an exponent as if six digits were asked for: 100000 has
        // exponent 5 and stays plain, 1000000 has 6 and becomes 1e+06.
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
        // With fewer digits than the precision, the limit drops to the digit count, but only if
        // those digits reach the decimal point. Otherwise 100 under %.3g, kept as "1" with
        // position 3, would turn into 1e+02.
        if (eprec > nd && nd >= d.dp) {
          eprec = nd;
        }
      }
      int exp = d.digits == "0" ? 0 : d.dp - 1;
      // Small numbers keep the plain form down to an exponent of -4: 0.0001 is plain and 0.00001
      // is 1e-05.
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

void Printer::FmtFloat(double v, uint32_t verb, int prec) {
  if (spec.prec_present) {
    prec = spec.prec;
  }
  // Starting with a plus puts a sign at num[0] in every case; if FormatFloat wrote its own, the
  // extra one is removed. The tests below rely on num[0] being the sign and num[1] the first
  // character of the number.
  std::string num = "+";
  FormatFloat(num, v, static_cast<char>(verb), prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  }
  if (spec.space && num[0] == '+' && !spec.plus) {
    num[0] = ' ';
  }
  // Infinity and NaN are never padded with zeros. NaN drops its sign unless a flag asked for one,
  // while positive infinity keeps its plus.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !spec.space && !spec.plus) {
      num.erase(0, 1);
    }
    PadNoZero(num);
    return;
  }
  if (spec.sharp && verb != 'b') {
    // %#g keeps trailing zeros and the point; handled for the common forms.
    bool has_point = num.find('.') != std::string::npos;
    if (!has_point) {
      size_t e = num.find_first_of("eE");
      num.insert(e == std::string::npos ? num.size() : e, ".");
    }
  }
  if (spec.plus || num[0] != '+') {
    // The sign goes before the zeros: 3.14159 under %+08.2f makes "+3.14", five characters, so
    // three zeros follow the plus and the result is "+0003.14".
    if (spec.zero && spec.wid_present && spec.wid > static_cast<int>(num.size())) {
      out_ += num[0];
      WritePadding(spec.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // A positive number without a sign flag loses the plus that was added for uniform handling.
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtFloatVerb(double v, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      // The last argument is only a default: FmtFloat replaces it when the format gives a
      // precision. -1 means the shortest digits that read back as the same number.
      FmtFloat(v, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, verb, -1);
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      FmtFloat(v, verb == 'F' ? 'f' : verb, 6);
      break;
    default:
      BadVerb(verb, &arg);
  }
}

void Printer::FmtS(std::string_view s) {
  s = Truncate(s);
  Pad(s);
}

void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  // The precision limits the input bytes, not the digits written.
  if (spec.prec_present && spec.prec < length) {
    length = spec.prec;
  }
  // The final length is worked out first, so the text can be written straight to the output. With
  // space and sharp each byte has its own prefix: two bytes take 2 * 2 * 2 + 1 = 9 characters, as
  // in "0x68 0x69". With sharp alone there is one prefix for all.
  int width = 2 * length;
  if (width > 0) {
    if (spec.space) {
      if (spec.sharp) {
        width *= 2;
      }
      width += length - 1;
    } else if (spec.sharp) {
      width += 2;
    }
  } else {
    // With no bytes there is no prefix either, just the padding.
    if (spec.wid_present) {
      WritePadding(spec.wid);
    }
    return;
  }
  if (spec.wid_present && spec.wid > width && !spec.minus) {
    WritePadding(spec.wid - width);
  }
  if (spec.sharp) {
    out_ += '0';
    out_ += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (spec.space && i > 0) {
      out_ += ' ';
      if (spec.sharp) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out_ += digits[c >> 4];
    out_ += digits[c & 15];
  }
  if (spec.wid_present && spec.wid > width && spec.minus) {
    WritePadding(spec.wid - width);
  }
}

void Printer::FmtQ(std::string_view s) {
  s = Truncate(s);
  // The sharp flag asks for a raw string in backquotes, which cannot hold a backquote and is used
  // only when there is no control character other than a tab. Otherwise the text falls back to
  // double quotes with escapes.
  if (spec.sharp && s.find('`') == std::string_view::npos) {
    bool can_backquote = true;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if ((c < ' ' && c != '\t') || c == 0x7f) {
        can_backquote = false;
      }
    }
    if (can_backquote) {
      std::string q = "`";
      q += s;
      q += '`';
      Pad(q);
      return;
    }
  }
  std::string q;
  AppendQuote(q, s, spec.plus);
  Pad(q);
}

void Printer::FmtString(std::string_view s, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      // Go-syntax output quotes strings; plain %v writes them as they are.
      if (spec.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's':
      FmtS(s);
      break;
    case 'x':
      FmtSbx(s, kLowerDigits);
      break;
    case 'X':
      FmtSbx(s, kUpperDigits);
      break;
    case 'q':
      FmtQ(s);
      break;
    default:
      BadVerb(verb, &arg);
  }
}

void Printer::FmtBytes(std::string_view b, uint32_t verb, const Value& arg) {
  // The text and hexadecimal verbs treat the bytes as one string. The others print a list, so
  // width and flags apply to each number: "hi" under %v is "[104 105]".
  switch (verb) {
    case 'v':
    case 'd':
      out_ += '[';
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) {
          out_ += ' ';
        }
        FmtInteger(static_cast<unsigned char>(b[i]), 10, false, verb, kLowerDigits);
      }
      out_ += ']';
      break;
    case 's':
      FmtS(b);
      break;
    case 'x':
      FmtSbx(b, kLowerDigits);
      break;
    case 'X':
      FmtSbx(b, kUpperDigits);
      break;
    case 'q':
      FmtQ(b);
      break;
    default:
      out_ += '[';
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) {
          out_ += ' ';
        }
        // Each byte is handled as an unsigned integer, so a verb that does not fit produces one
        // marker per byte, inside the brackets.
        FmtIntegerVerb(static_cast<unsigned char>(b[i]), false, verb,
                       Value::Uint8(static_cast<uint8_t>(b[i])));
      }
      out_ += ']';
  }
}

// A value below the top level: nil in a slot prints "<nil>" whatever the verb.
void Printer::PrintValue(const Value& v, uint32_t verb, int depth) {
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      // PrintArg handles a top-level nil before coming here, so in the calls made from it nil is
      // met only inside a container.
      if (depth == 0) {
        BadVerb(verb, nullptr);
      } else {
        out_ += "<nil>";
      }
      return;
    case Kind::kList: {
      out_ += '[';
      const auto& list = v.list();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
          out_ += ' ';
        }
        PrintValue(list[i], verb, depth + 1);
      }
      out_ += ']';
      return;
    }
    case Kind::kStringList: {
      out_ += '[';
      const auto& list = v.string_list();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
          out_ += ' ';
        }
        FmtString(list[i], verb, Value(list[i]));
      }
      out_ += ']';
      return;
    }
    case Kind::kMap: {
      out_ += "map[";
      bool first = true;
      for (const auto& [key, value] : v.map()) {
        if (!first) {
          out_ += ' ';
        }
        first = false;
        FmtString(key, verb, Value(key));
        out_ += ':';
        PrintValue(value, verb, depth + 1);
      }
      out_ += ']';
      return;
    }
    case Kind::kStringMap: {
      out_ += "map[";
      bool first = true;
      for (const auto& [key, value] : v.string_map()) {
        if (!first) {
          out_ += ' ';
        }
        first = false;
        FmtString(key, verb, Value(key));
        out_ += ':';
        FmtString(value, verb, Value(value));
      }
      out_ += ']';
      return;
    }
    case Kind::kRecord: {
      out_ += '{';
      bool first = true;
      for (const RecordField& f : v.fields()) {
        if (!first) {
          out_ += ' ';
        }
        first = false;
        // Field names appear only with %+v or %#v; plain %v gives the bare values.
        if (spec.plus_v || spec.sharp_v) {
          out_ += f.name;
          out_ += ':';
        }
        PrintValue(f.value, verb, depth + 1);
      }
      out_ += '}';
      return;
    }
    default:
      // Scalars and bytes return to PrintArg, which formats them itself. Containers are all caught
      // above, so the two functions cannot pass one value back and forth.
      PrintArg(v, verb);
  }
}

void Printer::PrintArg(const Value& v, uint32_t verb) {
  // The type verb is answered before the kind is looked at, so it works for every value, nil
  // included.
  if (verb == 'T') {
    FmtS(v.is_nil_like() ? std::string("<nil>") : v.TypeName());
    return;
  }
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      if (verb == 'v') {
        Pad("<nil>");
      } else {
        BadVerb(verb, nullptr);
      }
      return;
    case Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(v.bool_value() ? "true" : "false");
      } else {
        BadVerb(verb, &v);
      }
      return;
    case Kind::kInt:
      FmtIntegerVerb(static_cast<uint64_t>(v.int_value()), true, verb, v);
      return;
    case Kind::kUint:
      FmtIntegerVerb(v.uint_value(), false, verb, v);
      return;
    case Kind::kFloat:
      FmtFloatVerb(v.float_value(), verb, v);
      return;
    case Kind::kString:
      FmtString(v.string_value(), verb, v);
      return;
    case Kind::kBytes:
      FmtBytes(v.string_value(), verb, v);
      return;
    case Kind::kList:
    case Kind::kStringList:
    case Kind::kMap:
    case Kind::kStringMap:
    case Kind::kRecord:
      PrintValue(v, verb, 0);
      return;
  }
}

// Parses a decimal number in format[i, end); Go caps it at 1e6.
bool ParseNum(std::string_view format, size_t& i, int& num) {
  // Leaves i after the digits read, or where it was if there are none, and then returns false. The
  // limit is tested before each further digit, so num stays below about ten million and cannot
  // overflow an int; a number that grows too long yields 0 and false, with i still on the digit
  // that was refused.
  bool isnum = false;
  num = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (num > 1000000) {
      num = 0;
      return false;
    }
    num = num * 10 + (format[i] - '0');
    isnum = true;
    ++i;
  }
  return isnum;
}

// Each round copies the text up to the next percent sign, then reads in fixed order: flags, width,
// precision, verb, with an optional [n] before a star or the verb. arg_num is the next argument to
// use; a star takes one as well as the verb. Unused arguments are listed at the end, unless an
// index was used.
void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  bool reordered = false;
  size_t i = 0;
  while (i < end) {
    bool good_arg_num = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') {
      ++i;
    }
    if (i > lasti) {
      out_.append(format.substr(lasti, i - lasti));
    }
    if (i >= end) {
      break;
    }
    ++i;
    // Flags must not leak from one verb into the next.
    spec = Spec();
    bool simple_done = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        spec.sharp = true;
      } else if (c == '0') {
        // Left-justified output is never padded with zeros, in whichever order the two flags
        // appear.
        spec.zero = !spec.minus;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == '-') {
        spec.minus = true;
        spec.zero = false;
      } else if (c == ' ') {
        spec.space = true;
      } else {
        // Shortcut for a lowercase verb directly after the flags, with an argument left. Width,
        // precision and indexes cannot be present, so the slower parsing is skipped; everything
        // else goes the long way.
        if (c >= 'a' && c <= 'z' && arg_num < args.size()) {
          if (c == 'v') {
            spec.sharp_v = spec.sharp;
            spec.sharp = false;
            spec.plus_v = spec.plus;
            spec.plus = false;
          }
          PrintArg(args[arg_num], static_cast<uint32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) {
      continue;
    }
    // An explicit argument index [n].
    auto arg_number = [&](size_t& pos) -> bool {
      if (pos >= end || format[pos] != '[') {
        return false;
      }
      // Set even when the index turns out bad. Once arguments are picked by number, leftovers are
      // no sign of a mistake: "%[2]d %[1]d" with 10 and 20 gives "20 10" and ends with one
      // argument still ahead.
      reordered = true;
      size_t close = format.find(']', pos + 1);
      if (format.size() - pos < 3 || close == std::string_view::npos) {
        // Without a closing bracket or with too little text for "[n]", only the bracket is skipped
        // and the scan goes on, so a verb is still found for the BADINDEX marker.
        good_arg_num = false;
        pos += 1;
        return false;
      }
      size_t k = pos + 1;
      int index = 0;
      bool ok = ParseNum(format, k, index) && k == close;
      pos = close + 1;
      if (ok && index >= 1 && static_cast<size_t>(index - 1) < args.size()) {
        arg_num = static_cast<size_t>(index - 1);
        return true;
      }
      good_arg_num = false;
      // A well-formed but out-of-range number still counts as an index that was read; good_arg_num
      // makes the verb print as BADINDEX.
      return ok;
    };
    auto int_from_arg = [&](int& num) -> bool {
      bool is_int = false;
      num = 0;
      if (arg_num < args.size()) {
        const Value& a = args[arg_num];
        if (a.kind() == Kind::kInt) {
          num = static_cast<int>(a.int_value());
          is_int = a.int_value() >= -1000000 && a.int_value() <= 1000000;
        } else if (a.kind() == Kind::kUint) {
          num = static_cast<int>(a.uint_value());
          is_int = a.uint_value() <= 1000000;
        }
        // The argument is used up even if it is not an integer or exceeds a million either way, so
        // the verb takes the one after it.
        ++arg_num;
        if (!is_int) {
          num = 0;
        }
      }
      return is_int;
    };
    after_index = arg_number(i);
    if (i < end && format[i] == '*') {
      ++i;
      spec.wid_present = int_from_arg(spec.wid);
      if (!spec.wid_present) {
        out_ += "%!(BADWIDTH)";
      }
      // A negative width from an argument means left-justified: -5 and 42 under "%*d" give "42"
      // and three spaces.
      if (spec.wid < 0) {
        spec.wid = -spec.wid;
        spec.minus = true;
        spec.zero = false;
      }
      after_index = false;
    } else {
      spec.wid_present = ParseNum(format, i, spec.wid);
      // An index must stand directly before a star or the verb, so digits after it, as in
      // "%[1]5d", spoil the verb.
      if (after_index && spec.wid_present) {
        good_arg_num = false;
      }
    }
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) {
        good_arg_num = false;
      }
      after_index = arg_number(i);
      if (i < end && format[i] == '*') {
        ++i;
        spec.prec_present = int_from_arg(spec.prec);
        // A negative precision counts as absent, and is then marked as bad by the test that
        // follows.
        if (spec.prec < 0) {
          spec.prec = 0;
          spec.prec_present = false;
        }
        if (!spec.prec_present) {
          out_ += "%!(BADPREC)";
        }
        after_index = false;
      } else {
        spec.prec_present = ParseNum(format, i, spec.prec);
        // A point without digits means precision zero, so "%.f" equals "%.0f".
        if (!spec.prec_present) {
          spec.prec = 0;
          spec.prec_present = true;
        }
      }
    }
    if (!after_index) {
      after_index = arg_number(i);
    }
    if (i >= end) {
      // The format ended inside a verb. The loop stops here, but the check for unused arguments
      // still runs.
      out_ += "%!(NOVERB)";
      break;
    }
    size_t size = 1;
    uint32_t verb = static_cast<unsigned char>(format[i]);
    if (verb >= 0x80) {
      const DecodedRune r = DecodeRune(format.substr(i));
      verb = r.rune;
      size = r.width;
    }
    i += size;
    // Tested before the argument checks, because a literal percent sign uses no argument and
    // ignores any flags or width.
    if (verb == '%') {
      out_ += '%';
    } else if (!good_arg_num) {
      out_ += "%!";
      AppendRune(out_, verb);
      out_ += "(BADINDEX)";
    } else if (arg_num >= args.size()) {
      out_ += "%!";
      AppendRune(out_, verb);
      out_ += "(MISSING)";
    } else {
      if (verb == 'v') {
        spec.sharp_v = spec.sharp;
        spec.sharp = false;
        spec.plus_v = spec.plus;
        spec.plus = false;
      }
      PrintArg(args[arg_num], verb);
      ++arg_num;
    }
  }
  if (!reordered && arg_num < args.size()) {
    // Cleared so that the leftovers print plainly and not with the width and flags of the last
    // verb.
    spec = Spec();
    out_ += "%!(EXTRA ";
    for (size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) {
        out_ += ", ";
      }
      if (args[k].is_nil_like()) {
        out_ += "<nil>";
      } else {
        out_ += args[k].TypeName();
        out_ += '=';
        PrintArg(args[k], 'v');
      }
    }
    out_ += ')';
  }
}

bool IsStringArg(const Value& v) { return v.kind() == Kind::kString; }

}  // namespace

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
    // A decoding error of width 1 is a broken byte and is shown as \xNN with its real value. A
    // replacement character that is properly encoded in the text has width 3 and is treated like
    // other runes.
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

// The form in which a template prints a value. No value reads "<no value>" here, while nil goes
// through the Printer and reads "<nil>". Common kinds are written directly and the rest are
// formatted as by %v.
void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNoValue:
      out += "<no value>";
      return;
    case Kind::kString:
      out += v.string_value();
      return;
    case Kind::kInt: {
      // Large enough for any 64-bit integer, which takes at most 20 characters with its sign.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.int_value());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      return;
    }
    case Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return;
    default: {
      Printer p(out);
      p.PrintArg(v, 'v');
    }
  }
}

void AppendFloat(std::string& out, double f) { FormatFloat(out, f, 'g', -1); }

void AppendSprint(std::string& out, std::span<const Value> args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = IsStringArg(args[i]);
    // A space is set only between two neighbours of which neither is a string: "a", 1, 2, "b"
    // gives "a1 2b".
    if (i > 0 && !is_string && !prev_string) {
      out += ' ';
    }
    // As an argument, a missing value reads like nil, so it must be caught before AppendValue
    // writes "<no value>".
    if (args[i].kind() == Kind::kNoValue) {
      out += "<nil>";
    } else {
      AppendValue(out, args[i]);
    }
    prev_string = is_string;
  }
}

std::string Sprint(std::span<const Value> args) {
  std::string out;
  AppendSprint(out, args);
  return out;
}

void AppendSprintln(std::string& out, std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Unlike AppendSprint, this puts a space between all arguments, strings included.
    if (i > 0) {
      out += ' ';
    }
    if (args[i].kind() == Kind::kNoValue) {
      out += "<nil>";
    } else {
      AppendValue(out, args[i]);
    }
  }
  out += '\n';
}

std::string Sprintln(std::span<const Value> args) {
  std::string out;
  AppendSprintln(out, args);
  return out;
}

void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer p(out);
  p.DoPrintf(format, args);
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  AppendSprintf(out, format, args);
  return out;
}

}  // namespace gotemplate
