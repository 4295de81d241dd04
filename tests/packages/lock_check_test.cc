#include "packages/lock_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/fake_runner.h"
#include "host/log_capture.h"

namespace vq::packages {
namespace {

using host::testing::FakeRunner;
using host::testing::Reply;
using ::testing::ElementsAre;

struct ParseCase {
  std::string name;
  std::string json;
  bool ok;
  std::vector<std::string> paths;  // when ok
};

class ParseLocks : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLocks, ReadsOnlyTextMembers) {
  const ParseCase& c = GetParam();
  Result<LocksList> list = ParseLocksList(c.json);
  ASSERT_EQ(list.ok(), c.ok) << list.error().Message();
  if (!c.ok) {
    EXPECT_THAT(list.error().Message(), ::testing::StartsWith("lslocks output is unreadable: "));
    return;
  }
  std::vector<std::string> paths;
  for (const Lock& lock : list->locks) {
    paths.push_back(lock.path);
  }
  EXPECT_EQ(paths, c.paths);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ParseLocks,
    ::testing::Values(
        // What util-linux 2.38 prints: pid and offsets as numbers, size null or text.
        ParseCase{"RealReport",
                  R"({"locks": [{"command": "apt-get", "pid": 5156, "type": "POSIX",
                      "size": null, "mode": "WRITE", "m": false, "start": 0, "end": 0,
                      "path": "/var/lib/dpkg/lock"},
                     {"command": "cron", "pid": 1, "type": "FLOCK", "size": "4B",
                      "mode": "WRITE", "path": "/run/crond.pid"}]})",
                  true,
                  {"/var/lib/dpkg/lock", "/run/crond.pid"}},
        ParseCase{"NoLocks", R"({"locks": []})", true, {}},
        ParseCase{"LocksNull", R"({"locks": null})", true, {}},
        ParseCase{"LocksMissing", R"({"other": 1})", true, {}},
        ParseCase{"DocumentNull", "null", true, {}},
        ParseCase{"MissingMembersAreEmpty", R"({"locks": [{}, null]})", true, {"", ""}},
        ParseCase{"NonUtf8PathIsKept",
                  "{\"locks\": [{\"path\": \"/tmp/\xff\"}]}",
                  true,
                  {"/tmp/\xEF\xBF\xBD"}},
        ParseCase{"SizeAsNumber", R"({"locks": [{"size": 4096}]})", false, {}},
        ParseCase{"ModeAsBool", R"({"locks": [{"mode": true}]})", false, {}},
        ParseCase{"PathAsArray", R"({"locks": [{"path": ["/a"]}]})", false, {}},
        ParseCase{"LockNotObject", R"({"locks": ["/var/lib/dpkg/lock"]})", false, {}},
        ParseCase{"LocksNotArray", R"({"locks": {"path": "/a"}})", false, {}},
        ParseCase{"DocumentArray", R"([{"path": "/a"}])", false, {}},
        ParseCase{"Truncated", R"({"locks": [{"path": "/a"})", false, {}},
        ParseCase{"TrailingText", R"({"locks": []} lslocks: warning)", false, {}},
        ParseCase{"BlankLine", "\n", false, {}},
        ParseCase{"PlainText", "COMMAND PID TYPE\n", false, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ParseLocks, ErrorNamesTheOffendingMember) {
  Result<LocksList> list = ParseLocksList(R"({"locks": [{"path": "/a"}, {"size": 4096}]})");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(),
            "lslocks output is unreadable: member \"size\" of lock 1 is a number, not a text");
}

constexpr std::array<std::string_view, 2> kPaths = {"/var/lib/dpkg/lock-frontend",
                                                    "/var/lib/apt/lists/lock"};

TEST(CheckLockFile, FindsAnExactPathAndLogsTheWalk) {
  FakeRunner runner;
  runner.On({"lslocks", {"-J"}}, Reply::Ok(R"({"locks": [{"path": "/var/lib/dpkg/lock"},
                                    {"path": "/var/lib/apt/lists/lock"}]})"));
  vq::testing::LogCapture logs;
  Result<bool> locked = CheckLockFile(logs.logger(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_TRUE(*locked);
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
  runner.On({"lslocks", {"-J"}}, Reply::Ok(R"({"locks": [{"path": "/var/lib/dpkg/lock"},
                                    {"path": "/var/lib/apt/lists/lock "}]})"));
  Result<bool> locked = CheckLockFile(log::Logger(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_FALSE(*locked);
}

TEST(CheckLockFile, EmptyOutputMeansFree) {
  FakeRunner runner;
  vq::testing::LogCapture logs;
  Result<bool> locked = CheckLockFile(logs.logger(), kPaths, runner);
  ASSERT_TRUE(locked.ok());
  EXPECT_FALSE(*locked);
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
