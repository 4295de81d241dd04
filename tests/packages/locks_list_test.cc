/*
 * Checks the parser that turns the JSON report of lslocks into a list of locks. A table of
 * documents goes through one parameterized test, which compares the paths read or the start of the
 * error text. Absent and null members are accepted as empty, whereas a text member of another type
 * rejects the whole document.
 */
#include "packages/internal/locks_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vq::packages {
namespace {

// One document and its expected outcome. The name becomes part of the test name, so it has to be
// unique and made of letters and digits.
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
    // A rejected document has no list to compare, so its paths stay empty in the table.
    return;
  }
  std::vector<std::string> paths;
  for (const Lock& lock : list->locks) {
    paths.push_back(lock.path);
  }
  EXPECT_EQ(paths, c.paths);
}

// Numbers and booleans are fine in members that are not read as text, such as pid, start and m in
// RealReport; the same types in size, mode or path are errors. A null lock still yields an entry
// with an empty path. In NonUtf8PathIsKept the lock survives, but its byte FF is replaced by EF BF
// BD, the UTF-8 form of U+FFFD. The report must be one complete document, so text after it is an
// error too.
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
  // Locks are counted from zero: the first one is valid, and the size in the second is reported as
  // belonging to lock 1.
  Result<LocksList> list = ParseLocksList(R"({"locks": [{"path": "/a"}, {"size": 4096}]})");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(),
            "lslocks output is unreadable: member \"size\" of lock 1 is a number, not a text");
}

}  // namespace
}  // namespace vq::packages
