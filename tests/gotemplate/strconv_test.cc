// Go's strconv texts: quoting and the shortest float form.
#include "gotemplate/strconv.h"

#include <gtest/gtest.h>

#include <string>

namespace gotemplate {
namespace {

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
  EXPECT_EQ(Quote("a\"b\\\n\t\x01\x7f\xff é\u2028"),
            "\"a\\\"b\\\\\\n\\t\\x01\\x7f\\xff é\\u2028\"");
}

}  // namespace
}  // namespace gotemplate
