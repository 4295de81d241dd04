#include "packages/internal/attempts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"

namespace vq::packages {
namespace {

using ::testing::ElementsAre;

class MakeSeveralAttemptsTest : public AptTest {
 protected:
  Error Run(std::int64_t attempts) {
    return MakeSeveralAttempts(
        Log(), MakeApt(), attempts,
        [] {
          return Command{"apt-get", {"update"}};
        },
        "update");
  }
};

TEST_F(MakeSeveralAttemptsTest, LockThenFailureThenSuccess) {
  runner_.On({"lslocks", {"-J"}}, {LockedBy("/var/cache/apt/archives/lock"), Reply::Ok("")});
  runner_.On({"apt-get", {"update"}}, {Reply::Fail("E: temporary failure\n"), Reply::Ok()});
  ASSERT_TRUE(Run(3).ok());
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "lslocks -J", "apt-get update",
                                           "dpkg --audit", "lslocks -J", "apt-get update"));
  // The lock pause, then the back-off after the failure in attempt 2: 2*2+2+1.
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(5), seconds(7)}));
  std::vector<std::string> lines = logs_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|lock file is locked|attempt=1"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "warn|an error occurred|error=E: temporary "
                       "failure\n"),
            1);
}

TEST_F(MakeSeveralAttemptsTest, EveryAttemptLocked) {
  runner_.On({"lslocks", {"-J"}}, LockedBy("/var/lib/dpkg/lock-frontend"));
  Error err = Run(2);
  EXPECT_EQ(err.Message(),
            "unable to update package after 2 attempts, last error: all attempts used");
  EXPECT_FALSE(err.Is(errAllAttemptsUsed));  // only the text survives
  EXPECT_EQ(runner_.Count("apt-get"), 0u);
  EXPECT_EQ(Pauses().size(), 2u);
  EXPECT_EQ(logs_.Lines().back(),
            "error|unable to update package after 2 attempts, last error: all attempts used");
}

TEST_F(MakeSeveralAttemptsTest, LastFailureTextEndsTheMessage) {
  runner_.On({"apt-get", {"update"}}, {Reply::Fail("first\n"), Reply::Fail("")});
  Error err = Run(2);
  EXPECT_EQ(err.Message(), "unable to update package after 2 attempts, last error: ");
  // The last failure is followed by a pause too: 2*1+2+1 = 5 seconds after attempt 1 and 2*2+2+1 =
  // 7 after attempt 2.
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(5), seconds(7)}));
}

TEST_F(MakeSeveralAttemptsTest, FailingLockCheckEndsAtOnce) {
  // The lock check before attempt 2 fails. Its error comes back without the "after 3 attempts"
  // wrapping, and attempt 3 is not made.
  runner_.On({"lslocks", {"-J"}}, {Reply::Ok(""), Reply::Fail("lslocks: oops\n")});
  runner_.On({"apt-get", {"update"}}, Reply::Fail("E\n"));
  Error err = Run(3);
  EXPECT_EQ(err.Message(), "lslocks: oops\n");
  EXPECT_EQ(runner_.Count("apt-get"), 1u);
}

TEST_F(MakeSeveralAttemptsTest, BuildsAFreshCommandForEachAttempt) {
  // Counts calls of the factory, which the loop invokes again for a retry instead of reusing the
  // first command.
  int built = 0;
  runner_.OnProgram("apt-get", Reply::Fail("E\n"));
  Error err = MakeSeveralAttempts(
      Log(), MakeApt(), 3,
      [&] {
        ++built;
        return Command{"apt-get", {"update"}};
      },
      "update");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(built, 3);
}

}  // namespace
}  // namespace vq::packages
