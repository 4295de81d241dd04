#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/control_character.h"
#include "util/ipv4.h"
#include "util/shortened.h"
#include "util/utf8.h"

namespace vq {
namespace {

TEST(HoldsControlCharacter, EveryLineBreakAndControlOfUnicode) {
  struct Case {
    std::string text;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"plain text, é ✓ and U+00A0:\u00a0", false},
      {"\u2027 and \u202a are neighbours only", false},
      {std::string("\0", 1), true},
      {"a\nb", true},
      {"\x1f", true},
      {"\x7f", true},
      {"\u0080", true},
      {"next line \u0085", true},
      {"\u009f", true},
      {"line \u2028 separator", true},
      {"paragraph \u2029", true},
      // Ill-formed bytes are IsValidUtf8's matter, not controls: a lone 0x85
      // byte is no U+0085.
      {"\x85", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsControlCharacter(c.text), c.holds) << c.text;
  }
}

TEST(IsValidUtf8, OnlyWellFormedSequences) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("ascii é ✓ \U0001F600"));
  for (const std::string bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "a\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

TEST(IsDottedIPv4, DottedDecimalOnly) {
  for (const std::string good : {"10.0.0.1", "255.255.255.255", "0.0.0.0"}) {
    EXPECT_TRUE(IsDottedIPv4(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "10.0.0", "10.0.0.256", "10.0.0.1 ", " 10.0.0.1", "10.0.0.1:80", "0x0a.0.0.1",
           "fd00::1", "10.0.0.1;", std::string("10.0.0.1\0x", 10)}) {
    EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
  }
}

TEST(Shortened, CutsAtTheLimitWithTheLength) {
  EXPECT_EQ(Shortened(""), "");
  EXPECT_EQ(Shortened(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(Shortened(std::string(100000, 'a')), std::string(512, 'a') + "… (100000 bytes)");
  // A three-byte sequence across the limit is left out whole.
  const std::string across = std::string(511, 'a') + "✓" + "tail";
  EXPECT_EQ(Shortened(across), std::string(511, 'a') + "… (518 bytes)");
  // One that ends right at the limit stays.
  const std::string at = std::string(509, 'a') + "✓" + "tail";
  EXPECT_EQ(Shortened(at), std::string(509, 'a') + "✓… (516 bytes)");
}

}  // namespace
}  // namespace vq
