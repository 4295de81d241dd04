#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "util/read_file.h"

namespace vq::testing {
namespace {

using std::chrono::seconds;

// A fake that leaked onto the real file tree would let tests write to the machine.
TEST(FakeHost, RootIsAPrivateDirectoryRemovedAfterwards) {
  std::filesystem::path root;
  {
    FakeHost host;
    root = host.Env().root;
    EXPECT_NE(root, std::filesystem::path("/"));
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(host.Env().proc, root / "proc");
    EXPECT_TRUE(std::filesystem::is_directory(host.Env().proc));

    host.WriteFile("/var/run/x.pid", "42\n");
    EXPECT_EQ(host.Under("/var/run/x.pid"), (root / "var/run/x.pid").string());
    Result<std::string> read = ReadFile(host.Env().Under("/var/run/x.pid"));
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(*read, "42\n");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(FakeHost, PausesAreRecordedAndTimeStandsStill) {
  FakeHost host;
  const host::HostEnv& env = host.Env();
  env.pause(seconds(5));
  env.pause(seconds(7));
  EXPECT_EQ(host.Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(5), seconds(7)}));
  host.ClearPauses();
  EXPECT_TRUE(host.Pauses().empty());

  EXPECT_EQ(env.jitter(), FakeHost::kJitter);
  const auto before = env.clock();
  EXPECT_EQ(env.clock(), before);
  host.Clock().Advance(seconds(3));
  EXPECT_EQ(env.clock() - before, seconds(3));
}

// A wait measured on the monotonic clock ends after the pauses it asked for, at
// once; the wall clock stays where the test put it.
TEST(FakeHost, TheMonotonicClockMovesByThePausesAlone) {
  FakeHost host;
  const host::HostEnv& env = host.Env();
  const auto start = env.monotonic();
  const auto wall = env.clock();
  EXPECT_EQ(env.monotonic(), start);
  env.pause(seconds(5));
  env.pause(std::chrono::milliseconds(250));
  env.pause(seconds(-1));  // a pause of less than nothing is none
  EXPECT_EQ(env.monotonic() - start, std::chrono::milliseconds(5250));
  EXPECT_EQ(env.clock(), wall);
  host.Clock().Advance(seconds(3));
  EXPECT_EQ(env.monotonic() - start, std::chrono::milliseconds(5250));
}

TEST(FakeHost, CommandsGoToTheFakeRunner) {
  FakeHost host;
  host.Runner().OnProgram("systemctl", Reply::Fail("Unit not found.\n"));
  EXPECT_EQ(host.Env().runner.Execute({"systemctl", {"restart", "x"}}).Message(),
            "Unit not found.\n");
  EXPECT_EQ(host.Runner().Lines(), std::vector<std::string>{"systemctl restart x"});
}

}  // namespace
}  // namespace vq::testing
