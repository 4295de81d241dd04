#include "packages/internal/dpkg_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"
#include "packages/internal/attempts.h"
#include "packages/internal/dpkg_output.h"

namespace vq::packages {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kRepair = "dpkg --force-confdef --force-confold --configure -a";
const std::string kFixBroken =
    "apt-get install -f -y -o Dpkg::Options::=--force-confdef -o "
    "Dpkg::Options::=--force-confold";
const std::string kDpkgFailed = "E: Sub-process /usr/bin/dpkg returned an error code (1)\n";
const Command kInstallHaproxy{
    "apt-get",
    {"install", "-y", "--allow-downgrades", "-o", "Dpkg::Options::=--force-confdef", "-o",
     "Dpkg::Options::=--force-confold", "haproxy=2.8*"}};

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
  runner_.On({"apt-get", {"install", "-y", "--allow-downgrades", "kubelet=1.31.2*"}},
             {Reply::Fail(kInterrupted), Reply::Ok()});
  runner_.On({"dpkg", {"--force-confdef", "--force-confold", "--configure", "-a"}},
             Reply::Ok("Setting up containerd (1.6.20) ...\n"));
  ASSERT_TRUE(MakeApt().InstallPackages(Log(), {{.Name = "kubelet", .Version = "1.31.2"}}).ok());
  EXPECT_THAT(
      runner_.Lines(),
      ElementsAre("lslocks -J", "apt-get update", "dpkg -l kubelet", "lslocks -J",
                  "apt-get install -y --allow-downgrades kubelet=1.31.2*", kRepair, kFixBroken,
                  "lslocks -J", "apt-get install -y --allow-downgrades kubelet=1.31.2*",
                  "lslocks -J", "apt-mark hold kubelet"));
  const std::vector<std::string> lines = logs_.Lines();
  EXPECT_THAT(lines, Contains("warn|dpkg state is broken, repairing it|error=" + kInterrupted));
  EXPECT_THAT(lines, Contains("info|dpkg state repair step done|command=" + kRepair +
                              "|output=Setting up containerd (1.6.20) ...\n"));
}

// One repair per attempt loop: when it does not help, the attempts run out as
// before; a failing repair step is only logged.
TEST_F(DpkgRecoveryTest, RepairsOncePerLoop) {
  runner_.On({"apt-get", {"update"}}, Reply::Fail(kInterrupted));
  runner_.On({"apt-get",
              {"install", "-f", "-y", "-o", "Dpkg::Options::=--force-confdef", "-o",
               "Dpkg::Options::=--force-confold"}},
             Reply::Fail("E: still broken\n"));
  Error err = MakeSeveralAttempts(
      Log(), MakeApt(), 3,
      [] {
        return Command{"apt-get", {"update"}};
      },
      "update");
  EXPECT_EQ(err.Message(),
            "unable to update package after 3 attempts, last error: " + kInterrupted);
  EXPECT_EQ(runner_.Count("dpkg"), 1u);
  EXPECT_EQ(runner_.Count("apt-get"), 4u);  // three updates, one repair
  EXPECT_THAT(logs_.Lines(), Contains("error|dpkg state repair step failed|command=" + kFixBroken +
                                      "|error=E: still broken\n"));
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
  // dpkg --audit finds nothing after either failure.
  EXPECT_THAT(runner_.Lines(), Not(Contains(kRepair)));
  EXPECT_EQ(runner_.Count("dpkg"), 2u);
  EXPECT_EQ(runner_.Count("apt-get"), 2u);
}

// A package that an earlier run left unpacked at a conffile prompt: apt says only
// that dpkg failed, the audit tells why a repair is due.
TEST_F(DpkgRecoveryTest, UnconfiguredPackageInTheAuditRepairs) {
  runner_.On(kInstallHaproxy, {Reply::Fail(kDpkgFailed), Reply::Ok()});
  runner_.On({"dpkg", {"--audit"}},
             Reply::Ok("The following packages have been unpacked but not yet configured.\n"
                       "They must be configured using dpkg --configure or the configure\n"
                       "menu option in dselect for them to work:\n"
                       " haproxy              fast and reliable load balancing reverse proxy\n"));
  ASSERT_TRUE(
      MakeApt()
          .InstallPackages(Log(),
                           {{.Name = "haproxy", .Version = "2.8", .UseDefaultOldDpkgFlags = true}})
          .ok());
  std::vector<std::string> cmds = runner_.Lines();
  EXPECT_THAT(std::vector<std::string>(cmds.begin() + 5, cmds.begin() + 8),
              ElementsAre("dpkg --audit", kRepair, kFixBroken));
  EXPECT_EQ(runner_.Count("dpkg"), 3u);  // -l, --audit, the repair: once per loop
}

// A dpkg that exits non-zero for its findings counts as one that reports them.
TEST_F(DpkgRecoveryTest, FailingAuditRepairs) {
  runner_.On(kInstallHaproxy, {Reply::Fail(kDpkgFailed), Reply::Ok()});
  runner_.On({"dpkg", {"--audit"}}, Reply::Fail(""));
  ASSERT_TRUE(
      MakeApt()
          .InstallPackages(Log(),
                           {{.Name = "haproxy", .Version = "2.8", .UseDefaultOldDpkgFlags = true}})
          .ok());
  EXPECT_THAT(runner_.Lines(), Contains(kRepair));
  EXPECT_THAT(logs_.Lines(), Contains("warn|dpkg audit failed|error="));
}

TEST(DpkgErrorLines, TakesDpkgsBlocksOnly) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // apt's standard error when it ran dpkg without a terminal.
      {"dpkg: error processing package haproxy (--configure):\n"
       " end of file on stdin at conffile prompt\n"
       "Errors were encountered while processing:\n"
       " haproxy\n" +
           kDpkgFailed,
       {"dpkg: error processing package haproxy (--configure):",
        " end of file on stdin at conffile prompt",
        "Errors were encountered while processing:", " haproxy"}},
      // The terminal log: the prompt before dpkg's line, a terminal's line ends.
      {"Setting up haproxy (2.8) ...\r\n"
       "*** haproxy.cfg (Y/I/N/O/D/Z) [default=N] ? dpkg: error processing package haproxy "
       "(--configure):\r\n"
       " end of file on stdin at conffile prompt\r\n"
       "Processing triggers for man-db ...\r\n",
       {"dpkg: error processing package haproxy (--configure):",
        " end of file on stdin at conffile prompt"}},
      {"Reading package lists...\n E: nothing of dpkg's\n", {}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(DpkgErrorLines(text), lines) << text;
  }
}

class PackageToolSaidTest : public AptTest {
 protected:
  std::vector<std::string> Said(const std::string& stderr_text) {
    DpkgRecovery recovery{.done = true};
    RecoverIfBroken(Log(), host_.Env(), Error::New(stderr_text), recovery);
    std::vector<std::string> said;
    for (const std::string& line : logs_.Lines()) {
      if (line.starts_with("warn|package tool said|")) {
        said.push_back(line);
      }
    }
    return said;
  }
};

TEST_F(PackageToolSaidTest, FromTheErrorText) {
  EXPECT_THAT(Said("dpkg: error processing archive /var/cache/apt/archives/x.deb (--unpack):\n"
                   " trying to overwrite '/usr/bin/x', which is also in package y 1\n" +
                   kDpkgFailed),
              ElementsAre("warn|package tool said|lines=dpkg: error processing archive "
                          "/var/cache/apt/archives/x.deb (--unpack):\n trying to overwrite "
                          "'/usr/bin/x', which is also in package y 1"));
}

// apt gave dpkg a terminal: the reasons are in the terminal log's last run only.
TEST_F(PackageToolSaidTest, FromTheTerminalLogsLastRun) {
  host_.WriteFile("/var/log/apt/term.log",
                  "\nLog started: 2027-01-02  10:00:00\n"
                  "dpkg: error processing package kubelet (--configure):\r\n"
                  " an old failure\r\n"
                  "Log ended: 2027-01-02  10:00:01\n\n"
                  "Log started: 2027-01-03  11:00:00\n"
                  "*** haproxy.cfg (Y/I/N/O/D/Z) [default=N] ? dpkg: error processing package "
                  "haproxy (--configure):\r\n"
                  " end of file on stdin at conffile prompt\r\n"
                  "Log ended: 2027-01-03  11:00:02\n\n");
  EXPECT_THAT(Said(kDpkgFailed),
              ElementsAre("warn|package tool said|lines=dpkg: error processing package haproxy "
                          "(--configure):\n end of file on stdin at conffile prompt"));
}

// No line when apt's failure is not dpkg's, or nothing names a reason.
TEST_F(PackageToolSaidTest, NothingToSay) {
  host_.WriteFile("/var/log/apt/term.log", "dpkg: error processing package x (--configure):\n");
  EXPECT_THAT(Said("E: Unable to locate package kubelet\n"), IsEmpty());
  host_.WriteFile("/var/log/apt/term.log", "Log started: 2027-01-03  11:00:00\n");
  EXPECT_THAT(Said(kDpkgFailed), IsEmpty());
}

}  // namespace
}  // namespace vq::packages
