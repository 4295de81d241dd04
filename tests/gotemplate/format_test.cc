// Go fmt behaviour of Sprintf beyond what the reference corpus pins.
#include "gotemplate/internal/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace gotemplate {
namespace {

TEST(FormatTest, SprintfMatchesGo) {
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::string want;
  };
  // Some results need working out. 2.25 is exact in binary, so one decimal rounds the tie to even,
  // +2.2. After %[1]s counting goes on at the second argument: %*d takes 7 as its width and has no
  // value left, and %-*d lacks even a width. %.1x of 1.96875, which is 1.f8 in hex, rounds up and
  // carries to 0x1.0p+01. %b of 1.0 is 2^52 times 2^-52. In %-4d of a string the width applies
  // inside the error note.
  const std::vector<Case> cases = {
      {"%.3e|%10.2f|%-10.3g|%+.1f",
       {Value(1234.5678), Value(3.14159), Value(0.000123456), Value(2.25)},
       "1.235e+03|      3.14|0.000123  |+2.2"},
      {"%g|%g|%g|%v",
       {Value(100000.0), Value(1e-5), Value(0.0001), Value(-0.0)},
       "100000|1e-05|0.0001|-0"},
      {"%08.3f|%+08d|%x|%#x|%#o|%#b",
       {Value(-3.5), Value(42), Value(-255), Value(255), Value(8), Value(5)},
       "-003.500|+0000042|-ff|0xff|010|0b101"},
      {"%U|%#U|%q|%+q|%c",
       {Value(0x1F600), Value(65), Value(0x263A), Value("é"), Value(0x4E16)},
       "U+1F600|U+0041 'A'|'☺'|\"\\u00e9\"|世"},
      {"%[2]d %[1]s|%*d|%-*d|%.*s",
       {Value("a"), Value(7)},
       "7 a|%!d(MISSING)|%!(BADWIDTH)%!d(MISSING)|%!(BADPREC)%!s(MISSING)"},
      {"%*d|%-*d|%.*s",
       {Value(4), Value(7), Value(3), Value(8), Value(2), Value("hello")},
       "   7|8  |he"},
      {"%d %", {Value(1)}, "1 %!(NOVERB)"},
      {"%[3]d|%[0]d|%[x]d", {Value(1)}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      // A precision cuts a type name but not "<nil>".
      {"%.0T|%-9.0T|%#.1T|%07.2T|%.1v|%.2T",
       {Value(), Value(), Value(), Value(), Value(), Value(5)},
       "<nil>|<nil>    |<nil>|00<nil>|<nil>|in"},
      {"%T %T %T %T",
       {Value(1), Value::MakeStringList({"a"}), Value(), Value(int64_t{2})},
       "int []string <nil> int64"},
      {"%x|% x|%X|%s",
       {Value::Bytes("hi"), Value::Bytes("hi"), Value("hi"), Value::Bytes("ok")},
       "6869|68 69|6869|ok"},
      {"%5v|%-4d|%q",
       {Value::MakeList({Value(1), Value("ab")}), Value::MakeStringList({"x"}),
        Value::MakeStringMap({{"k", "v"}})},
       "[    1    ab]|[%!d(string=x   )]|map[\"k\":\"v\"]"},
      {"%+v|%v",
       {Value::Record({{"A", Value(1)}, {"B", Value()}}),
        Value::MakeMap({{"z", Value()}, {"a", Value::Bytes("x")}})},
       "{A:1 B:<nil>}|map[a:[120] z:<nil>]"},
      {"%t|%s|%d",
       {Value(1), Value(true), Value(2.5)},
       "%!t(int=1)|%!s(bool=true)|%!d(float64=2.5)"},
      {"%6.2f%%|%e|%G", {Value(99.5), Value(0.0), Value(1e-10)}, " 99.50%|0.000000e+00|1E-10"},
      {"%x|%X|%.1x|%x|%b|%b",
       {Value(3.0), Value(-0.1), Value(1.96875), Value(0.0), Value(1.0), Value(5e-324)},
       "0x1.8p+01|-0X1.999999999999AP-04|0x1.0p+01|0x0p+00|4503599627370496p-52|1p-1074"},
      // '0' pads runes and quoted runes with zeros, but never %U, whose
      // precision sets the least number of digits instead.
      {"%05c|%05q|%-05c|%03c|%06q|%+06q|%05q|%05s",
       {Value(65), Value(66), Value(67), Value(0x263a), Value(0x263a), Value(0x263a), Value("B"),
        Value("x")},
       "0000A|00'B'|C    |00☺|000'☺'|'\\u263a'|00\"B\"|0000x"},
      {"%.8U|%#.6U|%10.5U|%-12.6U|%.2U|%08U|%#.5U|%#010.5U|%.20U",
       {Value(65), Value(0x263a), Value(0x1F600), Value(0x41), Value(0x41), Value(0x41), Value(7),
        Value(0x263a), Value(int64_t{0x7FFFFFFFFFFFFFFF})},
       "U+00000041|U+00263A '☺'|   U+1F600|U+000041    |U+0041|  U+0041|U+00007|U+0263A "
       "'☺'|U+00007FFFFFFFFFFFFFFF"},
  };
  // The format labels the row, as the structs here have no name.
  for (const Case& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
  }
}

TEST(FormatTest, SharpFlagKeepsTheDigitsOfFloats) {
  // '#' forces the point and, for %g, %G and %x, keeps trailing zeros up to
  // the precision (6 by default); bad-verb notes print their float with it.
  struct Case {
    std::string_view format;
    Value arg;
    std::string_view want;
  };
  // Leading zeros don't count towards the six digits of %#g: 0.0001 prints as 0.000100000, with
  // six digits from the 1 on. %#v and %#X are expected without added zeros, and %b, NaN and
  // infinity ignore the flag. In "%#8.2s" the note formats its float with that width and
  // precision, giving 2.0 padded to eight.
  const Case cases[] = {
      {"%#g", Value(1.5), "1.50000"},
      {"%#g", Value(0.0), "0.00000"},
      {"%#g", Value(1e6), "1.00000e+06"},
      {"%#g", Value(0.0001), "0.000100000"},
      {"%#g", Value(1e21), "1.00000e+21"},
      {"%#.3g", Value(2.0), "2.00"},
      {"%#.0g", Value(5.0), "5."},
      {"%#G", Value(1e-7), "1.00000E-07"},
      {"%#10.3g", Value(-1.0), "     -1.00"},
      {"%#08.3g", Value(1.0), "00001.00"},
      {"%#+.4g", Value(123456.0), "+1.235e+05"},
      {"%# g", Value(100.0), " 100.000"},
      {"%#-9gx", Value(0.5), "0.500000 x"},
      {"%#e", Value(1.0), "1.000000e+00"},
      {"%#.0e", Value(1.0), "1.e+00"},
      {"%#.0f", Value(3.0), "3."},
      {"%#v", Value(1.5), "1.5"},
      {"%#x", Value(1.5), "0x1.8000p+00"},
      {"%#x", Value(0.0), "0x0.0000p+00"},
      {"%#.3x", Value(1.0), "0x1.000p+00"},
      {"%#X", Value(1.5), "0X1.8P+00"},
      {"%#b", Value(1.0), "4503599627370496p-52"},
      {"%#g", Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {"%#g", Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {"%#d", Value(1.5), "%!d(float64=1.50000)"},
      {"%#8.2s", Value(2.0), "%!s(float64=     2.0)"},
      {"%#g", Value::MakeList({Value(1.5), Value(2.0)}), "[1.50000 2.00000]"},
  };
  for (const Case& c : cases) {
    // Builds a span of one element over the row's own value, which stays alive for the call.
    EXPECT_EQ(Sprintf(c.format, {&c.arg, 1}), c.want) << c.format;
  }
}

TEST(FormatTest, FloatsKeepTheirExactDigitsAtAnyPrecision) {
  // Past 17 significant digits Go prints the exact binary value, then zeros.
  const std::vector<Value> args = {Value(1.0), Value(0.1), Value(1e21), Value(1.5)};
  // %e fills up with zeros to the precision, while %g without '#' drops them, so 0.1 ends at its
  // last exact digit. 1e21 prints without an exponent because 21 is below the precision of 80.
  EXPECT_EQ(Sprintf("%.60e|%.100g|%.80G|%.70v", args),
            "1.000000000000000000000000000000000000000000000000000000000000e+00|"
            "0.1000000000000000055511151231257827021181583404541015625|"
            "1000000000000000000000|1.5");
  // The third result is 65 characters: sign, digit, point, 58 decimals and a four-character
  // exponent. The '-' flag puts the five blanks that make up the width of 70 on the right.
  const std::vector<Value> more = {Value(2.5e-300), Value(1e100), Value(-0.1), Value(1.0 / 3)};
  EXPECT_EQ(Sprintf("%.30E|%.60g|%-+70.58e|%#.60g", more),
            "2.499999999999999979757269003441E-300|"
            "1.00000000000000001590289110975991804683608085639452813897813e+100|"
            "-1.0000000000000000555111512312578270211815834045410156250000e-01     |"
            "0.333333333333333314829616256247390992939472198486328125000000");

  // The smallest denormal has 751 significant digits.
  const Value tiny(5e-324);
  const std::string e = Sprintf("%.1000e", {&tiny, 1});
  // One digit, the point, 1000 decimals and "e-324" make 1007.
  ASSERT_EQ(e.size(), 1007u);
  EXPECT_EQ(e.substr(0, 40), "4.94065645841246544176568792868221372365");
  EXPECT_EQ(e.substr(e.size() - 40), "00000000000000000000000000000000000e-324");
  // One of the 751 digits stands before the point and 750 after it, so a precision of 767 adds 17
  // zeros. The tail from 744 holds the last eight real digits, 47265625, then those zeros.
  EXPECT_EQ(Sprintf("%.767e", {&tiny, 1}).substr(744), "4726562500000000000000000e-324");

  // The largest precision Go accepts.
  const Value big(1e308);
  const std::string g = Sprintf("%.1000000g", {&big, 1});
  // 1e308 is a whole number of 309 digits. %g adds neither a point nor zeros, however large the
  // precision.
  ASSERT_EQ(g.size(), 309u);
  EXPECT_EQ(g.substr(0, 40), "1000000000000000010979063629440455417404");
  EXPECT_EQ(g.substr(299), "0223118336");
  const Value one(1.0);
  const std::string one_e = Sprintf("%.1000000e", {&one, 1});
  // Digit, point, a million zeros and "e+00". The search starts at index 2, past "1.", so the
  // first character that isn't a zero must be the e at 2 + 1000000.
  ASSERT_EQ(one_e.size(), 1000006u);
  EXPECT_EQ(one_e.find_first_not_of('0', 2), 1000002u);
  EXPECT_EQ(one_e.substr(1000000), "00e+00");
}

TEST(FormatTest, SprintSpacesOnlyBetweenNonStrings) {
  std::vector<Value> args = {Value(1), Value(2), Value("a"), Value(3), Value(), Value("b")};
  // A space goes in only where neither neighbour is a string: between 1 and 2, and between 3 and
  // nil, which counts as a non-string. Sprintln puts one between all operands and ends the line.
  EXPECT_EQ(Sprint(args), "1 2a3 <nil>b");
  EXPECT_EQ(Sprintln(args), "1 2 a 3 <nil> b\n");
}

}  // namespace
}  // namespace gotemplate
