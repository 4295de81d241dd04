// Go's strconv texts: quoting and the shortest float form.
#include "gotemplate/internal/strconv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace gotemplate {
namespace {

// A number with decimal exponent 5, such as 123456, stays in plain digits, while 1234567 has
// exponent 6 and moves to exponent form. The exponent has a sign and at least two digits, so
// -2.5e-7 ends in e-07.
TEST(StrconvTest, FloatsPrintInShortestForm) {
  struct Case {
    double f;
    std::string want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.0, "123456"},
      {1234567.0, "1.234567e+06"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5e-7, "-2.5e-07"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFloat(out, c.f);
    EXPECT_EQ(out, c.want);
  }
}

TEST(StrconvTest, QuoteEscapesLikeGo) {
  // The lone byte 0xFF is not valid UTF-8 and is written as \xff, while the valid é beside it
  // stays as it is.
  EXPECT_EQ(Quote("a\"b\\\n\t\x01\x7f\xff é\u2028"),
            "\"a\\\"b\\\\\\n\\t\\x01\\x7f\\xff é\\u2028\"");
  // Unassigned code points, format characters and other spaces are not
  // printable; assigned symbols and variation selectors are.
  EXPECT_EQ(Quote("\u0378\uFFF0\u200B\U000E0001\U0001F600\u00E9\u3000\U000E0100"),
            "\"\\u0378\\ufff0\\u200b\\U000e0001\U0001F600\u00E9\\u3000\U000E0100\"");
}

// A raw literal has no escapes, so a backquote in the text rules it out.
TEST(StrconvTest, BackquotesOnlyTextThatStaysReadable) {
  struct Case {
    std::string_view s;
    bool want;
  };
  const Case cases[] = {
      {"a\tb", true},  {"ok \u00E9", true}, {"", true},      {"\uFEFF", false},
      {"\xFF", false}, {"\u00E9`", false},  {"\x7F", false}, {"a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanBackquote(c.s), c.want) << Quote(c.s);
  }
}

TEST(StrconvTest, QuoteRuneTakesInvalidRunesAsReplacementCharacter) {
  // One string takes all four results, which shows that each call adds to the text already there.
  std::string out;
  AppendQuoteRune(out, 0xD800);
  AppendQuoteRune(out, 0x110000);
  AppendQuoteRune(out, 0x378, true);
  AppendQuoteRune(out, '\'');
  EXPECT_EQ(out, "'\uFFFD''\uFFFD''\\u0378''\\''");
}

}  // namespace
}  // namespace gotemplate
