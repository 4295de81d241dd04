/*
 * Checks that ParseTimeout turns plain seconds or durations with units into seconds, refuses other
 * text with one fixed message, and caps the value at a week.
 */
#include "ctl/timeout.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::ctl {
namespace {

TEST(ParseTimeout, TakesSecondsAndDurationsWithUnits) {
  // Parts with units add up, so 1m30s is 60 + 30 = 90. The longest value here, 168h, is exactly a
  // week.
  const std::pair<const char*, double> cases[] = {
      {"30", 30},   {"2.5", 2.5},  {"500ms", 0.5}, {"5s", 5},        {"2m", 120},
      {"1h", 3600}, {"1m30s", 90}, {"1.5h", 5400}, {"168h", 604800}, {"0.001", 0.001},
  };
  for (const auto& [text, seconds] : cases) {
    Result<double> got = ParseTimeout(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_DOUBLE_EQ(*got, seconds) << text;
  }
}

TEST(ParseTimeout, RefusesWhatIsNoDurationWithOneLineNamingTheForms) {
  // Some of these, such as 1e3, inf and nan, are numbers to strtod, so its verdict alone would not
  // be enough. Zero is refused with or without a unit.
  for (const char* text : {"", "5x", "s", "-5", "+5s", "0", "0s", "1e3", "5 s", "5s3", "1..5s", ".",
                           "inf", "nan", "5sm"}) {
    Result<double> got = ParseTimeout(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(),
              "invalid timeout \"" + std::string(text) +
                  "\": give seconds (30, 2.5) or a duration with a unit (500ms, 5s, 2m, 1h)");
  }
  Result<double> long_one = ParseTimeout("169h");
  ASSERT_FALSE(long_one.ok());
  EXPECT_EQ(long_one.error().Message(), "timeout 169h is beyond a week");
  // A number too long for a double's range is no crash either.
  EXPECT_FALSE(ParseTimeout(std::string(400, '9')).ok());
}

}  // namespace
}  // namespace vq::ctl
