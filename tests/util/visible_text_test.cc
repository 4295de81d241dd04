#include "util/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

TEST(VisibleText, EscapesWhatWouldActOnTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, Grüße", "plain text, Grüße"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[2Jx", "\\x1b[2Jx"},
      {std::string("nul\0.", 5), "nul\\x00."},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
      {"sep \xe2\x80\xa8 \xe2\x80\xa9", "sep \\u2028 \\u2029"},
      {"bad \xff \xc3", "bad \\xff \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"back\\nslash", "back\\\\nslash"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(VisibleText(text), want) << text;
  }
}

}  // namespace
}  // namespace vq
