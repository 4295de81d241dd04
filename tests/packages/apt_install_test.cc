#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"

namespace vq::packages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The versions are written as the caller gives them; the install command adds a "*" at the end,
// while logs and errors show them without it.
const std::vector<PackageOpts> kThree = {
    {.Name = "containerd.io", .Version = "1.7.22-1"},
    {.Name = "haproxy", .Version = "2.8.5-1"},
    {.Name = "kubelet", .Version = "1.31.2-1.1"},
};
const Command kLslocks{"lslocks", {"-J"}};

class InstallPackagesTest : public AptTest {
 protected:
  // A function rather than a constant, because the path lies under the fake host's root and is
  // known only once the fixture exists.
  std::string NoPidLine() const {
    return "info|pid file does not exist, skipping next stages|error=stat " + PidFile() +
           ": no such file or directory";
  }
};

TEST_F(InstallPackagesTest, InstallsEachPackageAndHoldsThemInReverse) {
  // Only haproxy is reported as installed. The other two get empty output, count as not installed,
  // and so need no unhold.
  runner_.On({"dpkg", {"-l", "haproxy"}}, Reply::Ok("ii  haproxy  2.8.5-1  amd64  proxy\n"));
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), kThree).ok());

  // The holds run from kubelet back to containerd.io. The dpkg queries have no lock query before
  // them.
  EXPECT_THAT(runner_.Lines(),
              ElementsAre("lslocks -J", "apt-get update",                                   //
                          "dpkg -l containerd.io", "lslocks -J",                            //
                          "apt-get install -y --allow-downgrades containerd.io=1.7.22-1*",  //
                          "dpkg -l haproxy", "lslocks -J", "apt-mark unhold haproxy",       //
                          "lslocks -J", "apt-get install -y --allow-downgrades haproxy=2.8.5-1*",
                          "dpkg -l kubelet", "lslocks -J",
                          "apt-get install -y --allow-downgrades kubelet=1.31.2-1.1*",  //
                          "lslocks -J", "apt-mark hold kubelet",                        //
                          "lslocks -J", "apt-mark hold haproxy",                        //
                          "lslocks -J", "apt-mark hold containerd.io"));
  EXPECT_THAT(Pauses(), IsEmpty());

  const std::string check = "info|check unattended-upgrades pid file exist";
  // Logged when lslocks reports nothing, so it appears once for each of the eight lock queries.
  // The pid file is looked at before the refresh, the unhold and the holds, but not before the
  // installs.
  const std::string free = "debug|got empty result|result=";
  EXPECT_THAT(logs_.Lines(),
              ElementsAre(check, NoPidLine(), free,                                 // refresh
                          "info|install package|pkg=containerd.io=1.7.22-1", free,  //
                          "info|install package|pkg=haproxy=2.8.5-1",
                          "info|unhold package|pkg=haproxy", check, NoPidLine(), free, free,
                          "info|install package|pkg=kubelet=1.31.2-1.1", free,  //
                          "info|hold package|pkg=kubelet", check, NoPidLine(), free,
                          "info|hold package|pkg=haproxy", check, NoPidLine(), free,
                          "info|hold package|pkg=containerd.io", check, NoPidLine(), free));
}

TEST_F(InstallPackagesTest, EmptyListOnlyRefreshes) {
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), {}).ok());
  // With no packages there is nothing to ask dpkg about and nothing to hold.
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "apt-get update"));
}

TEST_F(InstallPackagesTest, LockInUseOnEveryAttempt) {
  // The refresh finds the files free; from then on they are locked.
  runner_.On(kLslocks, {Reply::Ok(""), LockedBy("/var/lib/dpkg/lock-frontend")});
  Error err = MakeApt().InstallPackages(Log(), {{.Name = "kubelet", .Version = "1.31.2"}});
  ASSERT_FALSE(err.ok());
  // No install command ever ran, so there is no command error to quote, and the message says "got
  // empty error" instead.
  EXPECT_EQ(err.Message(),
            "failed to install package kubelet=1.31.2 after 3 attempts, last error got empty "
            "error");
  EXPECT_EQ(runner_.Count("apt-get"), 1u);  // the refresh only
  EXPECT_EQ(runner_.Count("apt-mark"), 0u);
  // Three pauses while installing, three more for the final hold, which fails in
  // the same way and is only logged.
  EXPECT_EQ(Pauses(), std::vector<std::chrono::nanoseconds>(6, seconds(5)));
  std::vector<std::string> lines = logs_.Lines();
  // Two each: one from the install's attempts and one from the hold's.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|lock file is locked|attempt=1"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|lock file is locked|attempt=3"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "error|failed to install package kubelet=1.31.2 after 3 attempts, last "
                       "error got empty error"),
            1);
  // The hold's failure is the last thing logged, yet the error returned is still the install's.
  EXPECT_EQ(lines.back(),
            "error|failed to hold package|pkg=kubelet|error=unable to hold package after 3 "
            "attempts, last error: all attempts used");
}

TEST_F(InstallPackagesTest, FailsOnceThenSucceeds) {
  const Command install{"apt-get", {"install", "-y", "--allow-downgrades", "kubelet=1.31.2*"}};
  // Replies are used up one per call, and the last one then repeats. The first install attempt
  // fails here and the second succeeds.
  runner_.On(install, {Reply::Fail("E: Could not get lock\n"), Reply::Ok()});
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), {{.Name = "kubelet", .Version = "1.31.2"}}).ok());
  // One failed attempt costs one pause, as long as the install timeout that MakeApt sets by
  // default.
  EXPECT_EQ(Pauses(), std::vector<std::chrono::nanoseconds>{seconds(5)});
  std::vector<std::string> lines = logs_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "error|failed to install package|pkg=kubelet=1.31.2|error=E: Could not get "
                       "lock\n|attempt=1"),
            1);
  EXPECT_EQ(lines.back(), "debug|got empty result|result=");  // the final hold went through
  EXPECT_EQ(runner_.Lines().back(), "apt-mark hold kubelet");
}

TEST_F(InstallPackagesTest, SucceedsOnTheLastAttempt) {
  // Answers the refresh; the reply for the exact install command below takes precedence over it.
  runner_.OnProgram("apt-get", Reply::Ok());
  runner_.On({"apt-get", {"install", "-y", "--allow-downgrades", "kubelet"}},
             {Reply::Fail("x\n"), Reply::Fail("y\n"), Reply::Ok()});
  EXPECT_TRUE(MakeApt().InstallPackages(Log(), {{.Name = "kubelet", .Version = ""}}).ok());
  // Two failures, two pauses, and none after the success. The empty version also shows that the
  // command then names the package alone, without "=" or "*".
  EXPECT_EQ(Pauses().size(), 2u);
}

TEST_F(InstallPackagesTest, AllAttemptsFailStopsAtThatPackage) {
  runner_.On({"apt-get", {"install", "-y", "--allow-downgrades", "haproxy=2.8.5-1*"}},
             Reply::Fail("E: Version '2.8.5-1' for 'haproxy' was not found\n"));
  Error err = MakeApt(2).InstallPackages(Log(), kThree);
  EXPECT_EQ(err.Message(),
            "failed to install package haproxy=2.8.5-1 after 2 attempts, last error E: Version "
            "'2.8.5-1' for 'haproxy' was not found\n");
  // dpkg -l of the two packages reached, and an audit after each failure: kubelet
  // is never reached.
  EXPECT_EQ(runner_.Count("dpkg"), 4u);
  std::vector<std::string> cmds = runner_.Lines();
  EXPECT_THAT(std::vector<std::string>(cmds.end() - 4, cmds.end()),
              ElementsAre("lslocks -J", "apt-mark hold haproxy", "lslocks -J",
                          "apt-mark hold containerd.io"));
}

TEST_F(InstallPackagesTest, MissingLslocksFailsBeforeAnything) {
  runner_.On(kLslocks, Reply::Fail(""));
  Error err = MakeApt().InstallPackages(Log(), kThree);
  ASSERT_FALSE(err.ok());
  // The command failed without any text, so the message is empty and only ok() shows that there is
  // an error. No package was reached, so no hold follows.
  EXPECT_EQ(err.Message(), "");
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J"));
}

TEST_F(InstallPackagesTest, UnreadableLslocksDocumentIsReturned) {
  // The refresh gets a usable answer, and each later query gets a document whose path is a number.
  // Unlike a held lock, this is not retried: the install asks once and gives up.
  runner_.On(kLslocks, {Reply::Ok(""), Reply::Ok(R"({"locks": [{"path": 17}]})")});
  Error err = MakeApt().InstallPackages(Log(), kThree);
  EXPECT_EQ(err.Message(),
            "lslocks output is unreadable: member \"path\" of lock 0 is a number, not a text");
  // containerd.io was reached: its hold is tried (and fails the same way).
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "apt-get update", "dpkg -l containerd.io",
                                           "lslocks -J", "lslocks -J"));
}

// Haproxy fails before its install begins and is left out of the final holds, unlike a package
// whose install fails. The pauses grow with the attempt: 2 x 1 + 2 + 1 = 5 seconds, then 7, then
// 9.
TEST_F(InstallPackagesTest, FailingUnholdStopsAndHoldsOnlyEarlierPackages) {
  runner_.On({"dpkg", {"-l", "haproxy"}}, Reply::Ok("ii  haproxy\n"));
  runner_.On({"apt-mark", {"unhold", "haproxy"}}, Reply::Fail("E: busy\n"));
  Error err = MakeApt().InstallPackages(Log(), kThree);
  EXPECT_EQ(err.Message(),
            "failed to mark package haproxy as unhold: unable to unhold package after 3 attempts, "
            "last error: E: busy\n");
  EXPECT_EQ(runner_.Count("apt-get"), 2u);  // refresh and containerd.io
  EXPECT_EQ(runner_.Lines().back(), "apt-mark hold containerd.io");
  EXPECT_EQ(runner_.Count("apt-mark"), 4u);  // three unholds, one hold
  // The unhold's back-off: 2 x attempt + 2 seconds plus the jitter (fixed at 1).
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(5), seconds(7), seconds(9)}));
  std::vector<std::string> lines = logs_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "error|failed to unhold package|pkg=haproxy|error=unable to unhold package "
                       "after 3 attempts, last error: E: busy\n"),
            1);
  // One warning per attempt, beside the single error that sums them up.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "warn|an error occurred|error=E: busy\n"), 3);
}

TEST_F(InstallPackagesTest, FailingFinalHoldChangesNothing) {
  runner_.On({"apt-mark", {"hold", "haproxy"}}, Reply::Fail("E: hold failed\n"));
  EXPECT_TRUE(MakeApt(1).InstallPackages(Log(), kThree).ok());
  std::vector<std::string> cmds = runner_.Lines();
  EXPECT_THAT(
      std::vector<std::string>(cmds.end() - 7, cmds.end()),
      ElementsAre("lslocks -J", "apt-mark hold kubelet", "lslocks -J", "apt-mark hold haproxy",
                  "dpkg --audit", "lslocks -J", "apt-mark hold containerd.io"));
  std::vector<std::string> lines = logs_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "error|failed to hold package|pkg=haproxy|error=unable to hold package "
                       "after 1 attempts, last error: E: hold failed\n"),
            1);
}

struct ArgsCase {
  std::string name;
  PackageOpts pkg;
  std::vector<std::string> args;
  // The text logged after "pkg=". It keeps the "=" even when the version is empty, where the
  // command drops it.
  std::string label;
};

class InstallArgs : public AptTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(InstallArgs, BuildsTheAptGetCommand) {
  const ArgsCase& c = GetParam();
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), {c.pkg}).ok());
  // Index 4 is the install: the lock query and update of the refresh come first, then the dpkg
  // query and another lock query. None of these packages is reported as installed, so no unhold
  // shifts the count.
  EXPECT_EQ(runner_.Commands()[4], (Command{"apt-get", c.args}));
  // The refresh logs three lines, for the pid check, the absent pid file and the empty lock
  // report, so the install's line is the fourth.
  EXPECT_EQ(logs_.Lines()[3], "info|install package|pkg=" + c.label);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// In the last case the two dpkg options, which keep existing configuration files without asking,
// must stand before the package.
INSTANTIATE_TEST_SUITE_P(
    Packages, InstallArgs,
    ::testing::Values(
        ArgsCase{"Pinned",
                 {.Name = "kubelet", .Version = "1.2.3"},
                 {"install", "-y", "--allow-downgrades", "kubelet=1.2.3*"},
                 "kubelet=1.2.3"},
        ArgsCase{"Newest",
                 {.Name = "vq-node-adm", .Version = ""},
                 {"install", "-y", "--allow-downgrades", "vq-node-adm"},
                 "vq-node-adm="},
        ArgsCase{"KeepOldConfig",
                 {.Name = "haproxy", .Version = "2.8", .UseDefaultOldDpkgFlags = true},
                 {"install", "-y", "--allow-downgrades", "-o", "Dpkg::Options::=--force-confdef",
                  "-o", "Dpkg::Options::=--force-confold", "haproxy=2.8*"},
                 "haproxy=2.8"}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

TEST_F(AptTest, CheckPackageInstalled) {
  runner_.On({"dpkg", {"-l", "kubelet"}}, Reply::Ok("ii  kubelet\n"));
  runner_.On({"dpkg", {"-l", "nosuch"}},
             Reply::Fail("dpkg-query: no packages found matching nosuch\n"));
  Apt apt = MakeApt();
  EXPECT_TRUE(apt.CheckPackageInstalled(Log(), "kubelet"));
  EXPECT_FALSE(apt.CheckPackageInstalled(Log(), "haproxy"));  // empty output
  EXPECT_FALSE(apt.CheckPackageInstalled(Log(), "nosuch"));
  // Only the failing query is logged; empty output means "not installed" without a warning.
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("warn|command execution finished with err|error=dpkg-query: "
                          "no packages found matching nosuch\n"));
  EXPECT_EQ(runner_.Calls()[0].via, vq::testing::Via::kExecuteGetStdout);
}

TEST(NewAptManager, CopiesCountsAndTurnsSecondsIntoDurations) {
  vq::testing::FakeHost host;
  Apt apt = NewAptManager({.InstallAttempts = 4,
                           .InstallTimeoutSec = 10,
                           .DistUpgradeAttempts = 7,
                           .DistUpgradeIntervalSec = 30,
                           .PackageUpdateAttempts = 2},
                          host.Env());
  EXPECT_EQ(apt.PackageInstallAttempts, 4);
  EXPECT_EQ(apt.PackageInstallTimeout, seconds(10));
  EXPECT_EQ(apt.PackageUpdateAttempts, 2);
  EXPECT_EQ(apt.DistUpgradeAttempts, 7);
  EXPECT_EQ(apt.DistUpgradeInterval, seconds(30));
  // Absurd values saturate instead of wrapping round to a negative pause.
  EXPECT_EQ(NewAptManager({.InstallTimeoutSec = INT64_MAX}, host.Env()).PackageInstallTimeout,
            std::chrono::nanoseconds::max());
  EXPECT_EQ(&apt.env, &host.Env());
}

}  // namespace
}  // namespace vq::packages
