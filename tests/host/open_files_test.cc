#include "host/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vq::host {
namespace {

TEST(OpenFilesLimit, TheSoftLimitBecomesTheHardLimit) {
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 64) {
    GTEST_SKIP() << "a hard limit too low to lower the soft one below it";
  }
  lim.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_TRUE(RaiseOpenFilesLimit().ok());
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, lim.rlim_max);
  EXPECT_EQ(now.rlim_max, lim.rlim_max);
}

}  // namespace
}  // namespace vq::host
