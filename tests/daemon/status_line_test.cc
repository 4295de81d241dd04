#include "daemon/internal/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::daemon {
namespace {

struct StatusCase {
  const char* name;
  std::vector<RunningTask> tasks;
  std::string want;
};

TEST(StatusLine, NamesTheRunningTasksOnOneValidLine) {
  const std::string long_id(100, 'x');
  // 63 bytes and a two-byte character: the character does not fit in 64.
  const std::string cut_in_character = std::string(63, 'y') + "\xc3\xa9";
  for (const StatusCase& c : {
           StatusCase{"none", {}, "serving; no task running"},
           StatusCase{"one",
                      {{"InstallNodeComponents", "install-7"}},
                      "serving; 1 task running: InstallNodeComponents install-7"},
           StatusCase{"two in the order they started",
                      {{"InstallNodeComponents", "install-7"}, {"RebootNode", "r-1"}},
                      "serving; 2 tasks running: InstallNodeComponents install-7, RebootNode r-1"},
           StatusCase{"waiting behind the running one",
                      {{"RebootNode", "r-1", true},
                       {"InstallNodeComponents", "install-7"},
                       {"RebootNode", "r-2", true}},
                      "serving; 1 task running: InstallNodeComponents install-7; 2 waiting: "
                      "RebootNode r-1, RebootNode r-2"},
           StatusCase{"waiting while the line moves on",
                      {{"RebootNode", "r-1", true}},
                      "serving; no task running; 1 waiting: RebootNode r-1"},
           StatusCase{"control characters and ill-formed UTF-8",
                      {{"RebootNode",
                        "a\nb\tc\x7f"
                        "d\xff"
                        "e\xc3\xa9"}},
                      "serving; 1 task running: RebootNode a?b?c?d\xef\xbf\xbd"
                      "e\xc3\xa9"},
           StatusCase{"an empty task identifier",
                      {{"RebootNode", ""}},
                      "serving; 1 task running: RebootNode "},
           StatusCase{"a long task identifier",
                      {{"RebootNode", long_id}},
                      "serving; 1 task running: RebootNode " + std::string(64, 'x')},
           StatusCase{"cut at a character's boundary",
                      {{"RebootNode", cut_in_character}},
                      "serving; 1 task running: RebootNode " + std::string(63, 'y')},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLine(c.tasks), c.want);
  }
}

TEST(StatusLine, StaysBoundedWithManyTasks) {
  std::vector<RunningTask> tasks;
  tasks.reserve(50);
  for (int i = 0; i < 50; ++i) {
    tasks.push_back({"InstallNodeComponents", std::string(60, 'a') + std::to_string(i)});
  }
  const std::string line = StatusLine(tasks);
  EXPECT_LE(line.size(), kMaxStatusLength);
  // The first two of 50 fit.
  const std::string id0 = std::string(60, 'a') + "0";
  const std::string id1 = std::string(60, 'a') + "1";
  EXPECT_EQ(line, "serving; 50 tasks running: InstallNodeComponents " + id0 +
                      ", InstallNodeComponents " + id1 + ", and 48 more");

  // One running, the rest waiting: the running one and the count of the others.
  for (std::size_t i = 1; i < tasks.size(); ++i) {
    tasks[i].waiting = true;
  }
  EXPECT_EQ(StatusLine(tasks), "serving; 1 task running: InstallNodeComponents " + id0 +
                                   "; 49 waiting: InstallNodeComponents " + id1 + ", and 48 more");
}

}  // namespace
}  // namespace vq::daemon
