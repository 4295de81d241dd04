/*
 * Pins how a version string is split into major and minor numbers, which message a bad one gets,
 * and how two versions compare. The parsing tests send each input through both the function that
 * returns numbers and the one that returns text, and expect them to agree on success and on
 * failure. The comparison yields a plain bool, so a string that cannot be parsed shows up there as
 * false.
 */
#include "version/kube_version.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::version {
namespace {

struct ParseCase {
  std::string input;
  std::int64_t major;
  std::int64_t minor;
  // Built from the parsed numbers and not cut from the input, so "01.031" gives "1.31".
  std::string minor_form;
};

TEST(KubeVersion, ParsesMajorAndMinor) {
  // One leading "v" is dropped and whatever follows a second dot is ignored, even when it is no
  // number. A sign is accepted, and "-0" passes because its value is not below zero. The last case
  // is the largest 64-bit signed value.
  const ParseCase cases[] = {
      {"v1.31.2", 1, 31, "1.31"},
      {"1.31", 1, 31, "1.31"},
      {"1.31.0-rc.1", 1, 31, "1.31"},
      {"1.31.", 1, 31, "1.31"},
      {"1.31.x.y", 1, 31, "1.31"},
      {"01.031", 1, 31, "1.31"},
      {"+1.+31", 1, 31, "1.31"},
      {"-0.0", 0, 0, "0.0"},
      {"9223372036854775807.0", 9223372036854775807, 0, "9223372036854775807.0"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    Result<MajorMinor> parts = KubeVersionToMajorAndMinorParts(c.input);
    // The streamed text is evaluated when the assertion fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(parts.ok()) << parts.error().Message();
    EXPECT_EQ(parts->major, c.major);
    EXPECT_EQ(parts->minor, c.minor);
    Result<std::string> minor = KubeVersionToMinor(c.input);
    ASSERT_TRUE(minor.ok()) << minor.error().Message();
    EXPECT_EQ(*minor, c.minor_form);
  }
}

TEST(KubeVersion, RejectsWithTheFirstFailingReason) {
  // The major part is judged before the minor, and being an integer before being negative: "x.-1"
  // and "-1.x" both report the major part. The message quotes the input after one "v" is removed,
  // so "vv1.31" shows as "v1.31" and "v" as nothing between two blanks. A number too large for 64
  // bits, such as 9223372036854775808, counts as not an integer.
  const std::pair<std::string, std::string> cases[] = {
      {"", "kube version  is invalid: expected to have major and minor version parts"},
      {"v", "kube version  is invalid: expected to have major and minor version parts"},
      {"v1", "kube version 1 is invalid: expected to have major and minor version parts"},
      {"V1.31", "kube version V1.31 is invalid: major part is not an integer number"},
      {"vv1.31", "kube version v1.31 is invalid: major part is not an integer number"},
      {".31", "kube version .31 is invalid: major part is not an integer number"},
      {"1.", "kube version 1. is invalid: minor part is not an integer number"},
      {"1..2", "kube version 1..2 is invalid: minor part is not an integer number"},
      {"-1.2", "kube version -1.2 is invalid: major part is a negative number"},
      {"1.-2", "kube version 1.-2 is invalid: minor part is a negative number"},
      {"1.x", "kube version 1.x is invalid: minor part is not an integer number"},
      {"x.-1", "kube version x.-1 is invalid: major part is not an integer number"},
      {"-1.x", "kube version -1.x is invalid: major part is a negative number"},
      {" 1.31", "kube version  1.31 is invalid: major part is not an integer number"},
      {"1 .31", "kube version 1 .31 is invalid: major part is not an integer number"},
      {"1. 31", "kube version 1. 31 is invalid: minor part is not an integer number"},
      {"1.31 ", "kube version 1.31  is invalid: minor part is not an integer number"},
      {"0x1.31", "kube version 0x1.31 is invalid: major part is not an integer number"},
      {"1_0.31", "kube version 1_0.31 is invalid: major part is not an integer number"},
      {"+.31", "kube version +.31 is invalid: major part is not an integer number"},
      {"+-1.31", "kube version +-1.31 is invalid: major part is not an integer number"},
      {"--1.31", "kube version --1.31 is invalid: major part is not an integer number"},
      {"12345678901234567890.1",
       "kube version 12345678901234567890.1 is invalid: major part is not an integer number"},
      {"1.9223372036854775808",
       "kube version 1.9223372036854775808 is invalid: minor part is not an integer number"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    Result<MajorMinor> parts = KubeVersionToMajorAndMinorParts(input);
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error().Message(), message);
    Result<std::string> minor = KubeVersionToMinor(input);
    ASSERT_FALSE(minor.ok());
    EXPECT_EQ(minor.error().Message(), message);
  }
}

TEST(KubeVersion, ComparesAtMinorGranularity) {
  // Parts compare as numbers, so 1.9 is below 1.10 although it sorts after it as text. The patch
  // is ignored: 1.31.0 satisfies v1.31.5. An unparsable side gives false, even for two equal empty
  // strings, so false does not prove that the first version is older.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"1.31", "1.31", true},
      {"1.32", "1.31", true},
      {"2.0", "1.31", true},
      {"v1.31.7", "1.31", true},
      {"1.31.0", "v1.31.5", true},
      {"1.30", "1.31", false},
      {"0.99", "1.31", false},
      {"1.9", "1.10", false},
      {"word", "1.31", false},
      {"1.31", "word", false},
      {"", "", false},
  };
  for (const auto& [version, min_version, want] : cases) {
    SCOPED_TRACE(version + " >= " + min_version);
    EXPECT_EQ(IsGreaterOrEqual(version, min_version), want);
  }
}

}  // namespace
}  // namespace vq::version
