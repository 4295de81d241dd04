#include "util/redact_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

TEST(RedactUrlCredentials, ReplacesTheUserInformationOfEveryUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"no url here", "no url here"},
      {"https://mirror.example/v2", "https://mirror.example/v2"},
      {"https://user:secret@mirror.example/v2", "https://REDACTED@mirror.example/v2"},
      {"http://token@h:5000", "http://REDACTED@h:5000"},
      // Characters a password should have encoded, and did not.
      {"https://u:p@ss/w@rd@h/x", "https://REDACTED@h/x"},
      {"https://u:pa/ss@h", "https://REDACTED@h"},
      // The URL ends at a blank or a quote; an address after it stays.
      {"mirror https://u:p@h: sent by ops@example.org",
       "mirror https://REDACTED@h: sent by ops@example.org"},
      {"\"https://u:p@h\" and 'http://v:q@g'", "\"https://REDACTED@h\" and 'http://REDACTED@g'"},
      {"a https://u:p@h\nb https://x@y", "a https://REDACTED@h\nb https://REDACTED@y"},
      {"://@", "://REDACTED@"},
      {"ends with ://", "ends with ://"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(RedactUrlCredentials(text), want) << text;
  }
}

}  // namespace
}  // namespace vq
