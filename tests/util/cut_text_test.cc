#include "util/cut_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

struct Case {
  const char* name;
  std::string value;
  std::size_t limit;
  std::string want;
};

TEST(CutText, KeepsShortValuesAndCutsLongOnesOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"empty", "", 4, ""},
      {"at the limit", "abcd", 4, "abcd"},
      {"one past", "abcde", 4, "abcd\xE2\x80\xA6 (5 bytes)"},
      {"cut inside a sequence", "ab" + euro + "z", 4, "ab\xE2\x80\xA6 (6 bytes)"},
      {"cut after a sequence", "a" + euro + "yz", 4, "a" + euro + "\xE2\x80\xA6 (6 bytes)"},
      {"nothing whole fits", euro + euro, 2, "\xE2\x80\xA6 (6 bytes)"},
      {"zero limit", "x", 0, "\xE2\x80\xA6 (1 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutText(c.value, c.limit), c.want);
  }
}

TEST(CutText, KeepsAtMost512BytesByDefault) {
  const std::string value(100000, 'a');
  EXPECT_EQ(CutText(value), std::string(512, 'a') + "\xE2\x80\xA6 (100000 bytes)");
  EXPECT_EQ(CutText(std::string(512, 'a')), std::string(512, 'a'));
}

}  // namespace
}  // namespace vq
