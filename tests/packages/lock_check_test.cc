/*
 * Checks the test for held lock files, which runs "lslocks -J" and compares the reported paths
 * with the wanted ones. For a wanted path it walks the reported locks and answers true on an exact
 * match. Empty output counts as no locks, and a failure of lslocks is passed on as an error
 * instead of being read as free or locked.
 */
#include "packages/internal/lock_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/log_capture.h"

namespace vq::packages {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeRunner;
using vq::testing::Reply;

// The first path has "/var/lib/dpkg/lock" as a prefix, which the tests below use to tell an exact
// comparison from a looser one.
constexpr std::array<std::string_view, 2> kPaths = {"/var/lib/dpkg/lock-frontend",
                                                    "/var/lib/apt/lists/lock"};

TEST(CheckLockFile, FindsAnExactPathAndLogsTheWalk) {
  FakeRunner runner;
  runner.On({"lslocks", {"-J"}}, Reply::Ok(R"({"locks": [{"path": "/var/lib/dpkg/lock"},
                                    {"path": "/var/lib/apt/lists/lock"}]})"));
  vq::testing::LogCapture logs;
  Result<bool> locked = CheckLockFile(logs.Log(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_TRUE(*locked);
  // The wanted files form the outer loop and the reported locks the inner one. The first file
  // matches neither lock, so both are logged before the second file is tried; that one matches at
  // the second lock.
  EXPECT_THAT(logs.Lines(), ElementsAre("debug|checking lock file|file=/var/lib/dpkg/lock-frontend",
                                        "debug|current lock|lock_path=/var/lib/dpkg/lock",
                                        "debug|current lock|lock_path=/var/lib/apt/lists/lock",
                                        "debug|checking lock file|file=/var/lib/apt/lists/lock",
                                        "debug|current lock|lock_path=/var/lib/dpkg/lock",
                                        "debug|current lock|lock_path=/var/lib/apt/lists/lock",
                                        "info|lock-file is locked|file=/var/lib/apt/lists/lock"));
}

TEST(CheckLockFile, OtherPathsAndPrefixesDoNotCount) {
  FakeRunner runner;
  // Each reported path is a near miss: one is a wanted path cut short, the other a wanted path
  // with a trailing space. Comparing prefixes or trimming spaces would report a lock here.
  runner.On({"lslocks", {"-J"}}, Reply::Ok(R"({"locks": [{"path": "/var/lib/dpkg/lock"},
                                    {"path": "/var/lib/apt/lists/lock "}]})"));
  Result<bool> locked = CheckLockFile(log::Logger(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_FALSE(*locked);
}

TEST(CheckLockFile, EmptyOutputMeansFree) {
  FakeRunner runner;
  vq::testing::LogCapture logs;
  // Nothing is scripted, so lslocks succeeds with empty output.
  Result<bool> locked = CheckLockFile(logs.Log(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_FALSE(*locked);
  // This is the only line, so no wanted file was walked.
  EXPECT_THAT(logs.Lines(), ElementsAre("debug|got empty result|result="));
}

TEST(CheckLockFile, LslocksFailureIsReturnedUnchanged) {
  FakeRunner runner;
  runner.On({"lslocks", {"-J"}}, Reply::Fail("lslocks: cannot open /proc/locks\n"));
  Result<bool> locked = CheckLockFile(log::Logger(), kPaths, runner);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().Message(), "lslocks: cannot open /proc/locks\n");
}

}  // namespace
}  // namespace vq::packages
