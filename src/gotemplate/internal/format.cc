/*
 * Renders template values as text by the rules of Go's fmt package. AppendSprintf gives the format
 * to Printer::DoPrintf, which copies literal text, has ParseDirective read each directive into
 * `spec`, and passes the operand under the cursor to PrintArg. PrintArg chooses a Fmt method by
 * the value's kind; composite values go to PrintValue, which recurses into their elements. These
 * methods append to the caller's string and read flags, width and precision from the shared
 * `spec`, so one that changes a flag for an inner call must restore it. Sprint and Sprintln parse
 * no format and print their operands through AppendValue.
 */
#include "gotemplate/internal/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gotemplate/internal/format_directive.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate {

namespace {

// Index 16 holds the 'x' or 'X' of the hexadecimal prefix, so the choice of table settles the case
// of digits and prefix together.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Widths are counted in runes, not bytes. The loop relies on DecodeRune reporting a width of at
// least 1 for non-empty input, or it would not advance.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += DecodeRune(s.substr(i)).width;
    ++n;
  }
  return n;
}

// The '#' flag: a decimal point always, and for %g, %G and %x the trailing
// zeros up to the precision (6 when none is given), which strconv drops.
// `num` is a formatted number after its sign; an exponent stays at the end.
void AppendSharpFloatDigits(std::string& num, uint32_t verb, int prec) {
  // Significant digits still owed. It stays 0 for %e and %f, which gain at most the point. For %#g
  // of 1.5 it starts at 6, the digits 1 and 5 bring it to 4, and four zeros give 1.50000.
  int digits = 0;
  if (verb == 'g' || verb == 'G' || verb == 'x') {
    digits = prec == -1 ? 6 : prec;
  }
  std::string tail;
  bool has_point = false;
  bool saw_nonzero = false;
  for (size_t i = 1; i < num.size(); ++i) {
    const char c = num[i];
    if (c == '.') {
      has_point = true;
      continue;
    }
    // The exponent is cut off here and put back last, so that the point and the zeros land before
    // it. In hexadecimal output 'e' is a digit, and 'p' starts the exponent.
    if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
      tail.assign(num, i, std::string::npos);
      num.resize(i);
      break;
    }
    // Significant digits count from the first nonzero one; the 'x' of a
    // hexadecimal prefix counts as one, as Go counts it.
    if (c != '0') {
      saw_nonzero = true;
    }
    if (saw_nonzero) {
      --digits;
    }
  }
  if (!has_point) {
    // A lone zero is one significant digit.
    if (num.size() == 2 && num[1] == '0') {
      // Zero never sets saw_nonzero, so its digit is counted here: %#g of 0 becomes "0." and five
      // zeros.
      --digits;
    }
    num.push_back('.');
  }
  if (digits > 0) {
    num.append(static_cast<size_t>(digits), '0');
  }
  num.append(tail);
}

// Holds the output string by reference, so the string must outlive the printer. `spec` describes
// the directive being printed and must be set before PrintArg is called; a new printer starts with
// no flags, width or precision.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void PrintArg(const Value& v, uint32_t verb);
  void DoPrintf(std::string_view format, std::span<const Value> args);

  FormatSpec spec;

 private:
  // A count of zero or less writes nothing, so callers may pass width minus length without
  // checking which is larger.
  void WritePadding(int n) {
    if (n > 0) {
      out_.append(static_cast<size_t>(n), spec.zero ? '0' : ' ');
    }
  }
  // Pads to the width on the left, or on the right under `minus`. ParseDirective clears `zero`
  // whenever it sets `minus`, so a parsed directive does not put zeros behind the text.
  void Pad(std::string_view s) {
    if (!spec.wid_present || spec.wid == 0) {
      out_ += s;
      return;
    }
    int width = spec.wid - static_cast<int>(RuneCount(s));
    if (!spec.minus) {
      WritePadding(width);
      out_ += s;
    } else {
      out_ += s;
      WritePadding(width);
    }
  }
  // For text that zeros must not precede, such as a number with its sign already in place, where
  // they would end up before the sign.
  void PadNoZero(std::string_view s) {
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
  void FmtComplex(const Value& v, uint32_t verb);
  void FmtString(std::string_view s, uint32_t verb, const Value& arg);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtBytes(std::string_view b, uint32_t verb, const Value& arg, std::string_view type_name);
  void Fmt0x64(uint64_t v);
  // %#v: the opening of a composite value, "TYPE{", or "TYPE(nil)" for a
  // typed nil; returns false for the latter, which has no elements.
  bool OpenGoSyntax(const Value& v);
  // The separator before element `i` of a composite value.
  void Separator(size_t i) {
    if (i > 0) {
      out_ += spec.sharp_v ? ", " : " ";
    }
  }
  void PrintValue(const Value& v, uint32_t verb, int depth);
  void BadVerb(uint32_t verb, const Value* arg);
  std::string_view Truncate(std::string_view s) const;

  std::string& out_;
};

// For strings the precision is a greatest length. The max keeps a negative precision from turning
// into a huge size_t.
std::string_view Printer::Truncate(std::string_view s) const {
  if (spec.prec_present) {
    return FirstRunes(s, static_cast<size_t>(std::max(spec.prec, 0)));
  }
  return s;
}

// The operand is printed with 'v', which each kind accepts, so this cannot recurse into another
// note. Width and flags stay in force: for %5d of "hi" the note shows the value as three blanks
// and hi.
void Printer::BadVerb(uint32_t verb, const Value* arg) {
  out_ += "%!";
  AppendRune(out_, verb);
  out_ += '(';
  if (arg != nullptr && !arg->is_nil_like()) {
    out_ += arg->TypeName();
    out_ += '=';
    FormatSpec saved = spec;
    PrintArg(*arg, 'v');
    spec = saved;
  } else {
    out_ += "<nil>";
  }
  out_ += ')';
}

// Builds the whole number in a buffer from the right: digits, leading zeros, base prefix, then
// sign. `u` holds the two's complement bits when is_signed is set.
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) {
    // Negating in unsigned arithmetic is well defined even for the smallest int64_t, whose
    // magnitude 2^63 does not fit the signed type.
    u = 0 - u;
  }
  int prec = 0;
  if (spec.prec_present) {
    prec = spec.prec;
    // Zero with an explicit precision of zero has no digits at all, so just the width is written,
    // in blanks even under the '0' flag.
    if (prec == 0 && u == 0) {
      bool old = spec.zero;
      spec.zero = false;
      WritePadding(spec.wid);
      spec.zero = old;
      return;
    }
  } else if (spec.zero && spec.wid_present) {
    // Zero padding is treated as a precision, so the zeros go between sign and digits. %05d of -42
    // lowers prec from 5 to 4, makes 0042, and the sign then gives -0042. An explicit precision
    // skips this branch, and any remaining width is filled with blanks.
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
  while (u >= b) {
    buf[--i] = digits[u % b];
    u /= b;
  }
  // The last digit is written outside the loop, so that zero still yields one digit.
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
        // The octal mark is a leading zero, left out if the digits already begin with one: %#o of
        // 8 gives 010, and of 0 gives 0.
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
  // %O carries its prefix without the '#' flag: 8 prints as 0o10.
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

// Numbers above 0x10FFFF print as U+FFFD. A negative integer arrives here as a huge unsigned
// number and is caught by the same test, before the cast to 32 bits could turn it into some other
// rune.
void Printer::FmtC(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(c);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(c);
  std::string s;
  AppendQuoteRune(s, r, spec.plus);
  Pad(s);
}

void Printer::FmtUnicode(uint64_t u) {
  // A precision above 4 sets the least number of hexadecimal digits.
  std::string hex;
  // The digits are collected lowest first and reversed at the end, so leading zeros can simply be
  // appended: 0x41 gives "14", then "1400", and prints as U+0041.
  for (uint64_t v = u;; v >>= 4) {
    hex += kUpperDigits[v & 15];
    if (v < 16) {
      break;
    }
  }
  const size_t min_digits = spec.prec_present && spec.prec > 4 ? static_cast<size_t>(spec.prec) : 4;
  if (hex.size() < min_digits) {
    hex.append(min_digits - hex.size(), '0');
  }
  std::string s = "U+";
  s.append(hex.rbegin(), hex.rend());
  // The range test must come before the cast, which would otherwise cut a large number down to an
  // unrelated printable rune.
  if (spec.sharp && u <= 0x10FFFF && IsPrint(static_cast<uint32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<uint32_t>(u));
    s += '\'';
  }
  PadNoZero(s);
}

// An unsigned integer in hexadecimal with its 0x (%#v).
void Printer::Fmt0x64(uint64_t v) {
  // FmtInteger writes the prefix under `sharp`, but DoPrintf has cleared that flag for %#v in
  // favour of sharp_v, so it is raised for this one call.
  const bool old = spec.sharp;
  spec.sharp = true;
  FmtInteger(v, 16, false, 'v', kLowerDigits);
  spec.sharp = old;
}

// `arg` is the same operand as a Value and serves just the bad-verb note; the number printed is
// `v`.
void Printer::FmtIntegerVerb(uint64_t v, bool is_signed, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      // In Go syntax unsigned integers are hexadecimal and signed ones decimal.
      if (spec.sharp_v && !is_signed) {
        Fmt0x64(v);
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      break;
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

// `prec` is the verb's default and gives way to a precision in the directive. The number is built
// with a sign character in num[0] throughout, so later steps can test num[1] and decide at the end
// whether the sign is shown.
void Printer::FmtFloat(double v, uint32_t verb, int prec) {
  if (spec.prec_present) {
    prec = spec.prec;
  }
  std::string num = "+";
  AppendFloat(num, v, static_cast<char>(verb), prec);
  // If AppendFloat wrote a sign of its own, the provisional plus goes: -1.5 makes "+-1.5", then
  // "-1.5".
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  }
  // The blank takes the place of the plus. From here on, a num[0] other than '+' is a sign that
  // has to be printed.
  if (spec.space && num[0] == '+' && !spec.plus) {
    num[0] = ' ';
  }
  // Infinity and NaN are padded with blanks even under the '0' flag. Infinity keeps its sign, so
  // the positive one prints as +Inf, while NaN shows one only if the plus or space flag asks for
  // it.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !spec.space && !spec.plus) {
      num.erase(0, 1);
    }
    PadNoZero(num);
    return;
  }
  if (spec.sharp && verb != 'b') {
    AppendSharpFloatDigits(num, verb, prec);
  }
  if (spec.plus || num[0] != '+') {
    // The sign goes out first, so that the zeros follow it: %08.2f of -1.5 writes '-', three zeros
    // and 1.50.
    if (spec.zero && spec.wid_present && spec.wid > static_cast<int>(num.size())) {
      out_ += num[0];
      WritePadding(spec.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // A positive number without a sign flag drops the provisional plus. With no sign in front, Pad
  // can put zeros directly before the digits.
  Pad(std::string_view(num).substr(1));
}

// The last argument to FmtFloat is the default precision: -1 leaves the number of digits to the
// conversion, while the %e and %f families use 6.
void Printer::FmtFloatVerb(double v, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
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

// "(1+2i)": each part formatted as a float of the verb, with the width and
// flags, the imaginary part always with its sign.
void Printer::FmtComplex(const Value& v, uint32_t verb) {
  // The accepted verbs are checked before anything is written, so a bad one gives a single note
  // for the whole value rather than one for each part inside the parentheses.
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      const bool old_plus = spec.plus;
      out_ += '(';
      FmtFloatVerb(v.complex_real(), verb, v);
      // The forced plus joins the two parts. It is restored afterwards because elements of the
      // same composite value share `spec`.
      spec.plus = true;
      FmtFloatVerb(v.complex_imag(), verb, v);
      out_ += "i)";
      spec.plus = old_plus;
      break;
    }
    default:
      BadVerb(verb, &v);
  }
}

// The precision cuts first and the width then pads what is left: %5.2s of "hello" gives three
// blanks and "he".
void Printer::FmtS(std::string_view s) {
  s = Truncate(s);
  Pad(s);
}

// Here the precision limits the input bytes, not the digits written.
void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (spec.prec_present && spec.prec < length) {
    length = spec.prec;
  }
  // The output width is worked out in advance because left padding precedes the digits. With space
  // and '#', three bytes need 6 digits, doubled to 12 for their prefixes, plus 2 blanks: 14
  // columns.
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
    // Empty input writes its padding and no 0x prefix.
    if (spec.wid_present) {
      WritePadding(spec.wid);
    }
    return;
  }
  if (spec.wid_present && spec.wid > width && !spec.minus) {
    WritePadding(spec.wid - width);
  }
  // Without the space flag this one prefix covers the whole string; with it, the loop adds a
  // prefix for each later byte.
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

// The text is cut before it is quoted, so quotes and escapes do not use up the precision, though
// they do count towards the width.
void Printer::FmtQ(std::string_view s) {
  s = Truncate(s);
  // This is the %#q form. Under %#v the `sharp` flag has been cleared, so strings in Go syntax go
  // to AppendQuote instead.
  if (spec.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  std::string q;
  AppendQuote(q, s, spec.plus);
  Pad(q);
}

void Printer::FmtString(std::string_view s, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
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

// `type_name` appears in the %#v form alone: PrintArg passes "[]byte" for an operand, PrintValue
// "[]uint8" for bytes inside another value.
void Printer::FmtBytes(std::string_view b, uint32_t verb, const Value& arg,
                       std::string_view type_name) {
  switch (verb) {
    case 'v':
    case 'd':
      if (spec.sharp_v) {
        out_ += type_name;
        out_ += '{';
        for (size_t i = 0; i < b.size(); ++i) {
          Separator(i);
          Fmt0x64(static_cast<unsigned char>(b[i]));
        }
        out_ += '}';
        break;
      }
      // Width and flags apply to each byte, not to the bracketed whole: %3d of the bytes 1 and 2
      // gives [  1   2].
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
    // Verbs with no meaning for the whole string, such as %c or %o, are applied to each byte as an
    // unsigned integer. One that integers lack too leaves a note for each byte.
    default:
      out_ += '[';
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) {
          out_ += ' ';
        }
        FmtIntegerVerb(static_cast<unsigned char>(b[i]), false, verb,
                       Value::Uint8(static_cast<uint8_t>(b[i])));
      }
      out_ += ']';
  }
}

bool Printer::OpenGoSyntax(const Value& v) {
  if (!spec.sharp_v) {
    // A typed nil is not told apart from an empty value here; the test for it belongs to the Go
    // syntax below.
    switch (v.kind()) {
      case Kind::kRecord:
        out_ += '{';
        break;
      case Kind::kMap:
      case Kind::kStringMap:
        out_ += "map[";
        break;
      default:
        out_ += '[';
    }
    return true;
  }
  out_ += v.TypeName();
  if (v.is_typed_nil()) {
    out_ += "(nil)";
    return false;
  }
  out_ += '{';
  return true;
}

// A value below the top level: nil in a slot prints "<nil>" whatever the
// verb ("interface {}(nil)" for %#v).
void Printer::PrintValue(const Value& v, uint32_t verb, int depth) {
  // `depth` is 0 for the operand itself and grows with nesting; it serves to tell a nil operand
  // from a nil element.
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      if (depth == 0) {
        BadVerb(verb, nullptr);
      } else {
        out_ += spec.sharp_v ? "interface {}(nil)" : "<nil>";
      }
      return;
    case Kind::kBytes:
      FmtBytes(v.string_value(), verb, v, "[]uint8");
      return;
    case Kind::kList:
    case Kind::kStringList:
    case Kind::kMap:
    case Kind::kStringMap:
    case Kind::kRecord:
      break;
    default:
      // Scalars go to PrintArg, which comes back here just for the five composite kinds above, so
      // the two cannot call each other endlessly.
      PrintArg(v, verb);
      return;
  }
  if (!OpenGoSyntax(v)) {
    return;
  }
  size_t i = 0;
  switch (v.kind()) {
    case Kind::kList:
      for (const Value& item : v.list()) {
        Separator(i++);
        PrintValue(item, verb, depth + 1);
      }
      break;
    case Kind::kStringList:
      for (const std::string& item : v.string_list()) {
        Separator(i++);
        // The temporary Value is there for a possible bad-verb note; the text printed is `item`.
        FmtString(item, verb, Value(item));
      }
      break;
    case Kind::kMap:
      for (const auto& [key, value] : v.map()) {
        Separator(i++);
        // The verb applies to keys as well as values, so %d of a map writes a bad-verb note for
        // each string key.
        FmtString(key, verb, Value(key));
        out_ += ':';
        PrintValue(value, verb, depth + 1);
      }
      break;
    case Kind::kStringMap:
      for (const auto& [key, value] : v.string_map()) {
        Separator(i++);
        FmtString(key, verb, Value(key));
        out_ += ':';
        FmtString(value, verb, Value(value));
      }
      break;
    default:
      for (const RecordField& f : v.fields()) {
        Separator(i++);
        if (spec.plus_v || spec.sharp_v) {
          out_ += f.name;
          out_ += ':';
        }
        PrintValue(f.value, verb, depth + 1);
      }
      break;
  }
  // Must match what OpenGoSyntax wrote: a brace for records and for Go syntax, otherwise the
  // bracket that closes both "[" and "map[".
  out_ += v.kind() == Kind::kRecord ? '}' : (spec.sharp_v ? '}' : ']');
}

void Printer::PrintArg(const Value& v, uint32_t verb) {
  if (verb == 'T') {
    // A precision cuts a type name, never "<nil>".
    if (v.is_nil_like()) {
      Pad("<nil>");
    } else {
      FmtS(v.TypeName());
    }
    return;
  }
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      // Under %v nil is padded like ordinary text; any other verb gets a note.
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
      // The cast keeps the two's complement bits, from which FmtInteger recovers the sign.
      FmtIntegerVerb(static_cast<uint64_t>(v.int_value()), true, verb, v);
      return;
    case Kind::kUint:
      FmtIntegerVerb(v.uint_value(), false, verb, v);
      return;
    case Kind::kFloat:
      FmtFloatVerb(v.float_value(), verb, v);
      return;
    case Kind::kComplex:
      FmtComplex(v, verb);
      return;
    case Kind::kString:
      FmtString(v.string_value(), verb, v);
      return;
    case Kind::kBytes:
      FmtBytes(v.string_value(), verb, v, "[]byte");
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

// Goes through the format once. The cursor lives across directives, so a '*' or an index in one of
// them also shifts which operand the later ones take.
void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  const size_t end = format.size();
  ArgCursor cursor;
  size_t i = 0;
  while (i < end) {
    const size_t lasti = i;
    while (i < end && format[i] != '%') {
      ++i;
    }
    if (i > lasti) {
      out_.append(format.substr(lasti, i - lasti));
    }
    if (i >= end) {
      break;
    }
    // A '%' that ends the format passes a start equal to its size; the parser then reports no
    // verb, which leads to the NOVERB note.
    const Directive d = ParseDirective(format, i + 1, args, cursor);
    i = d.end;
    // Replacing the whole spec keeps flags of the previous directive from carrying over.
    spec = d.spec;
    if (d.bad_width) {
      out_ += "%!(BADWIDTH)";
    }
    if (d.bad_prec) {
      out_ += "%!(BADPREC)";
    }
    if (!d.has_verb) {
      out_ += "%!(NOVERB)";
      // Leaves the loop but not the method, so unused operands are still listed below.
      break;
    }
    if (d.verb == '%') {
      // A literal percent takes no operand and ignores width and precision.
      out_ += '%';
    } else if (!d.good_arg_num) {
      // Neither a bad index nor a missing operand moves the cursor any further, so the next verb
      // continues from the same place.
      out_ += "%!";
      AppendRune(out_, d.verb);
      out_ += "(BADINDEX)";
    } else if (cursor.next >= args.size()) {
      out_ += "%!";
      AppendRune(out_, d.verb);
      out_ += "(MISSING)";
    } else {
      if (d.verb == 'v') {
        // For 'v' these flags select a mode. Moving them aside keeps '#' and '+' from adding
        // prefixes and signs to each number inside the value.
        spec.sharp_v = spec.sharp;
        spec.sharp = false;
        spec.plus_v = spec.plus;
        spec.plus = false;
      }
      PrintArg(args[cursor.next], d.verb);
      ++cursor.next;
    }
  }
  if (!cursor.reordered && cursor.next < args.size()) {
    // The leftover operands print with default settings, not with the width and flags of the last
    // directive.
    spec = FormatSpec();
    out_ += "%!(EXTRA ";
    for (size_t k = cursor.next; k < args.size(); ++k) {
      if (k > cursor.next) {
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

// Byte strings do not count as strings for the spacing in AppendSprint.
bool IsStringArg(const Value& v) { return v.kind() == Kind::kString; }

}  // namespace

// Strings, integers and booleans are written directly, with the text a Printer without flags would
// give. A missing value differs: PrintArg would write "<nil>" for it.
void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNoValue:
      out += "<no value>";
      return;
    case Kind::kString:
      out += v.string_value();
      return;
    case Kind::kInt: {
      // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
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

void AppendSprint(std::string& out, std::span<const Value> args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = IsStringArg(args[i]);
    // A string on either side suppresses the blank: 1, 2, "a", 3 gives "1 2a3".
    if (i > 0 && !is_string && !prev_string) {
      out += ' ';
    }
    // AppendValue would write "<no value>"; as an operand, a missing value prints as nil does.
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

// With no operands the result is a lone newline.
void AppendSprintln(std::string& out, std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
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

// `format` must not be a view into `out`, whose storage can move while text is appended.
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
