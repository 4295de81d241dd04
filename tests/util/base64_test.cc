#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq {
namespace {

struct Pair {
  std::string bytes;
  std::string text;
};

// RFC 4648's test vectors, and bytes that are not text.
const Pair kPairs[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\x00\xff\xfe\x80\x7f", 5), "AP/+gH8="},
};

TEST(Base64, EncodesAndDecodesTheSamePairs) {
  for (const Pair& p : kPairs) {
    EXPECT_EQ(Base64Encode(p.bytes), p.text);
    EXPECT_EQ(Base64Decode(p.text), p.bytes) << p.text;
    std::string out = "prefix:";
    AppendBase64(out, p.bytes);
    EXPECT_EQ(out, "prefix:" + p.text);
  }
}

TEST(Base64, DecodeRefusesWhatIsNoBase64) {
  const struct {
    const char* text;
    Base64Blanks blanks;
  } cases[] = {
      {"Zm9", Base64Blanks::kRefuse},       // length
      {"Zm9v\n", Base64Blanks::kRefuse},    // a line break, not skipped
      {"Zm 9v", Base64Blanks::kRefuse},     // a blank, not skipped
      {"Zm9-", Base64Blanks::kSkip},        // the URL alphabet
      {"Zg==Zm9v", Base64Blanks::kRefuse},  // padding before the end
      {"Z===", Base64Blanks::kRefuse},      // three padding characters
      {"Zm9v Zg=", Base64Blanks::kSkip},    // seven characters once skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.text, c.blanks), std::nullopt) << c.text;
  }
}

TEST(Base64, DecodeSkipsBlanksWhenAsked) {
  EXPECT_EQ(Base64Decode(" Zm9v\r\n\tYmFy \n", Base64Blanks::kSkip), "foobar");
}

}  // namespace
}  // namespace vq
