#include "ctl/waiting_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vq::ctl {
namespace {

TEST(ElapsedText, WholeSecondsAsGoPrintsThem) {
  using std::chrono::seconds;
  EXPECT_EQ(ElapsedText(seconds(0)), "0s");
  EXPECT_EQ(ElapsedText(seconds(72)), "1m12s");
  EXPECT_EQ(ElapsedText(seconds(3600)), "1h0m0s");
  EXPECT_EQ(ElapsedText(seconds(7325)), "2h2m5s");
}

}  // namespace
}  // namespace vq::ctl
