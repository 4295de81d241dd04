// Stopping an unattended upgrade, seen through the operations that do it first.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"

namespace vq::packages {
namespace {

using ::testing::ElementsAre;

// A missing pid file is the normal case when no upgrade is running: it is logged at info level,
// and the update goes ahead without a kill command.
TEST_F(AptTest, NoPidFileSkipsTheStop) {
  ASSERT_TRUE(MakeApt().UpdatePackages(Log()).ok());
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "apt-get update"));
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("info|check unattended-upgrades pid file exist",
                          "info|pid file does not exist, skipping next stages|error=stat " +
                              PidFile() + ": no such file or directory",
                          "debug|got empty result|result="));
}

TEST_F(AptTest, PidFileStopsTheUpgradeAndWaitsForIt) {
  WritePidFile("1234\n");
  // tail prints nothing from /dev/null but exits once process 1234 is gone, so the pipeline lasts
  // until the upgrade has ended. The newline after the number in the pid file must not reach the
  // command.
  runner_.On({"sh", {"-c", "kill -TERM 1234 | tail --pid=1234 -f /dev/null"}}, Reply::Ok("bye\n"));
  ASSERT_TRUE(MakeApt().HoldPackage(Log(), "kubelet").ok());
  EXPECT_THAT(runner_.Lines(), ElementsAre("sh -c kill -TERM 1234 | tail --pid=1234 -f /dev/null",
                                           "lslocks -J", "apt-mark hold kubelet"));
  // The command has to go through the call that returns stdout, because its output is logged
  // below.
  EXPECT_EQ(runner_.Calls()[0].via, vq::testing::Via::kExecuteGetStdout);
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|check unattended-upgrades pid file exist",
                                         "info|unattended-updates pid file exist, will stop it",
                                         "debug|kill cmd stdout was|result=bye\n",
                                         "debug|got empty result|result="));
}

TEST_F(AptTest, FailingKillIsLoggedAndTheActionGoesOn) {
  WritePidFile(" 77 ");
  // Any sh command fails here, whatever its arguments. The spaces around 77 are accepted: the
  // error logged below comes from kill, not from reading the number.
  runner_.OnProgram("sh", Reply::Fail("sh: 1: kill: No such process\n"));
  ASSERT_TRUE(MakeApt().UnholdPackage(Log(), "kubelet").ok());
  EXPECT_EQ(runner_.Lines().back(), "apt-mark unhold kubelet");
  std::vector<std::string> lines = logs_.Lines();
  ASSERT_GE(lines.size(), 5u);
  // The first two lines report the pid file check, so the slice starts at index 2; the size check
  // above keeps the iterators in range. The stdout line is logged even when the command failed.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
              ElementsAre("warn|failed to run kill cmd|error=sh: 1: kill: No such process\n",
                          "debug|kill cmd stdout was|result=",
                          "error|failed to stop unattended upgrade|error=sh: 1: kill: No such "
                          "process\n"));
}

// Anything but a process number runs no command; the failure names the pid file.
class BadPidFile : public AptTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadPidFile, RunsNoCommand) {
  WritePidFile(GetParam());
  ASSERT_TRUE(MakeApt().UpdatePackages(Log()).ok());
  // A bad pid file does not block the action: the lock check and the update run as if there had
  // been no upgrade to stop.
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "apt-get update"));
  const std::string err = "pid file " + PidFile() + " does not hold a process number";
  std::vector<std::string> lines = logs_.Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
      ElementsAre("warn|failed to run kill cmd|error=" + err, "debug|kill cmd stdout was|result=",
                  "error|failed to stop unattended upgrade|error=" + err));
}

// The number is placed in a shell command, so signs, inner spaces and shell syntax are all
// refused. Zero is refused in any spelling because "kill 0" signals the caller's whole process
// group. 99999999999 has only digits but exceeds 2147483647, the largest 32-bit process number.
// The last value needs its explicit length of 3; without it the string would end before the NUL
// byte and hold a valid 12.
INSTANTIATE_TEST_SUITE_P(Contents, BadPidFile,
                         ::testing::Values("", "\n", "abc", "12 34", "-5", "+5", "0", "000",
                                           "1234; reboot", "$(reboot)", "99999999999",
                                           std::string("12\0", 3)));

TEST_F(AptTest, UnreadablePidFileIsLoggedAndPassedOver) {
  std::filesystem::create_directories(PidFile());  // stat works, reading does not
  ASSERT_TRUE(MakeApt().UpdatePackages(Log()).ok());
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "apt-get update"));
  std::vector<std::string> lines = logs_.Lines();
  ASSERT_GE(lines.size(), 4u);
  // The read error follows the two lines of the pid file check directly. No kill line comes
  // between it and the final error, so the stop ended before building a command.
  EXPECT_EQ(lines[2], "debug|read_file|error=read " + PidFile() + ": is a directory");
  EXPECT_EQ(lines[3],
            "error|failed to stop unattended upgrade|error=read " + PidFile() + ": is a directory");
}

}  // namespace
}  // namespace vq::packages
