/*
 * Checks how the attempt loop reacts when apt reports a half-finished dpkg state. The error text
 * of a failed command is matched against known complaints; on a match the loop runs "dpkg
 * --configure -a" and then "apt-get install -f -y" before its next attempt. The repair happens at
 * most once per loop and does not add an attempt, so a state that stays broken still ends in the
 * usual error.
 */
#include "packages/internal/dpkg_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"
#include "packages/internal/attempts.h"

namespace vq::packages {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// What apt says after a package run was cut short.
const std::string kInterrupted =
    "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the "
    "problem. \n";

TEST(BrokenDpkgState, KnowsAptsComplaints) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kInterrupted, true},
      {"E: The package containerd needs to be reinstalled, but I can't find an archive for it.\n",
       true},
      {"E: Unmet dependencies. Try 'apt --fix-broken install' with no packages (or specify a "
       "solution).\n",
       true},
      {"E: Unable to locate package kubelet\n", false},
      {"E: Could not get lock /var/lib/dpkg/lock-frontend\n", false},
      {"", false},
  };
  // The three texts that match are worded differently, so no single phrase covers them. A missing
  // package or a held lock is an apt error as well, but one that a dpkg repair would not cure, and
  // an empty text matches nothing.
  for (const auto& [text, broken] : cases) {
    EXPECT_EQ(BrokenDpkgState(Error::New(text)), broken) << text;
  }
}

class DpkgRecoveryTest : public AptTest {};

// The install attempt that meets the complaint repairs the state, and the next
// attempt installs.
TEST_F(DpkgRecoveryTest, InstallRepairsThenGoesOn) {
  // The script is keyed by the full argument list, so these two replies go to the kubelet install
  // alone. The repair's own "apt-get install -f -y" has other arguments and does not consume the
  // second reply.
  runner_.On({"apt-get", {"install", "-y", "--allow-downgrades", "kubelet=1.31.2*"}},
             {Reply::Fail(kInterrupted), Reply::Ok()});
  runner_.On({"dpkg", {"--configure", "-a"}}, Reply::Ok("Setting up containerd (1.6.20) ...\n"));
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), {{.Name = "kubelet", .Version = "1.31.2"}}).ok());
  // Both repair steps run inside the failed attempt, with no lslocks call before either of them.
  // The next lslocks belongs to the second install attempt, and the last one to the hold, which
  // has an attempt loop of its own.
  EXPECT_THAT(runner_.Lines(),
              ElementsAre("lslocks -J", "apt-get update", "dpkg -l kubelet", "lslocks -J",
                          "apt-get install -y --allow-downgrades kubelet=1.31.2*",
                          "dpkg --configure -a", "apt-get install -f -y", "lslocks -J",
                          "apt-get install -y --allow-downgrades kubelet=1.31.2*", "lslocks -J",
                          "apt-mark hold kubelet"));
  const std::vector<std::string> lines = logs_.Lines();
  EXPECT_THAT(lines, Contains("warn|dpkg state is broken, repairing it|error=" + kInterrupted));
  EXPECT_THAT(lines, Contains("info|dpkg state repair step done|command=dpkg --configure -a|"
                              "output=Setting up containerd (1.6.20) ...\n"));
}

// One repair per attempt loop: when it does not help, the attempts run out as
// before; a failing repair step is only logged.
TEST_F(DpkgRecoveryTest, RepairsOncePerLoop) {
  // A single reply answers all three updates, so the complaint is still there after the repair and
  // would trigger it again if the loop did not remember having done it.
  runner_.On({"apt-get", {"update"}}, Reply::Fail(kInterrupted));
  runner_.On({"apt-get", {"install", "-f", "-y"}}, Reply::Fail("E: still broken\n"));
  Error err = MakeSeveralAttempts(
      Log(), MakeApt(), 3,
      [] {
        return Command{"apt-get", {"update"}};
      },
      "update");
  EXPECT_EQ(err.Message(),
            "unable to update package after 3 attempts, last error: " + kInterrupted);
  // The program name is the whole key here, so this counts "dpkg --configure -a", the one dpkg
  // command in this loop.
  EXPECT_EQ(runner_.Count("dpkg"), 1u);
  EXPECT_EQ(runner_.Count("apt-get"), 4u);  // three updates, one repair
  EXPECT_THAT(logs_.Lines(), Contains("error|dpkg state repair step failed|"
                                      "command=apt-get install -f -y|error=E: still broken\n"));
}

TEST_F(DpkgRecoveryTest, OtherFailuresRepairNothing) {
  runner_.On({"apt-get", {"update"}}, Reply::Fail("E: temporary failure\n"));
  EXPECT_FALSE(MakeSeveralAttempts(
                   Log(), MakeApt(), 2,
                   [] {
                     return Command{"apt-get", {"update"}};
                   },
                   "update")
                   .ok());
  // Both attempts were used, yet no repair ran: the failure text alone decides, not the number of
  // failures.
  EXPECT_EQ(runner_.Count("dpkg"), 0u);
  EXPECT_EQ(runner_.Count("apt-get"), 2u);
}

}  // namespace
}  // namespace vq::packages
