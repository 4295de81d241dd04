#include "history/task_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/log_capture.h"

namespace vq::history {
namespace {

using ::testing::IsEmpty;
using vq::testing::FakeHost;
using vq::testing::LogCapture;

class TaskHistoryTest : public ::testing::Test {
 protected:
  // Only the parent directory is made here; the history creates its own directory below it.
  TaskHistoryTest() { std::filesystem::create_directories(host_.Under("/var/lib")); }

  // Decodes the file as it stands now. A missing or unreadable file fails the test but still
  // returns an empty list, because ASSERT macros cannot be used in a function that returns a
  // value. Callers therefore check the size before they index.
  std::vector<TaskRecord> Saved() const {
    std::optional<std::string> text = host_.ReadFile(kHistoryPath);
    EXPECT_TRUE(text.has_value());
    Result<std::vector<TaskRecord>> records = DecodeHistory(text.value_or(""));
    EXPECT_TRUE(records.ok()) << records.error().Message();
    return records.ok() ? *records : std::vector<TaskRecord>{};
  }

  // Leaves seq, started and state unset, as the history fills them in.
  static TaskRecord Call(std::string task_id) {
    return {.task_id = std::move(task_id), .kind = "RebootNode", .peer = "ipv4:10.0.0.7:41234"};
  }

  // The host outlives the histories made in a test body, so a second history finds the file of the
  // first.
  FakeHost host_;
  LogCapture logs_;
};

// Fake clock start: 2025-12-06T05:46:40Z.
TEST_F(TaskHistoryTest, RecordsStartThenEndOfConcurrentCallsRootOnly) {
  TaskHistory history(logs_.Log(), host_.Env());
  history.Started(1, Call("a"));
  host_.Clock().Advance(std::chrono::milliseconds(1500));
  history.Started(2, Call("b"));
  std::vector<TaskRecord> saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].state, kStateRunning);
  EXPECT_EQ(saved[0].started, "2025-12-06T05:46:40.000Z");
  EXPECT_EQ(host_.Mode(kHistoryPath), 0600u);

  // The clock has now moved 1.5 s and 2 s from 05:46:40, so both calls end at 05:46:43.500.
  host_.Clock().Advance(std::chrono::seconds(2));
  // The calls end in the reverse of their starting order, yet each result must reach its own
  // record and the records must stay in starting order.
  history.Ended(2, 13, "failed to schedule reboot");
  history.Ended(1, 0, "reboot scheduled in 1 minute");
  saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  TaskRecord want = Call("a");
  want.seq = 1;
  want.started = "2025-12-06T05:46:40.000Z";
  want.state = kStateEnded;
  want.ended = "2025-12-06T05:46:43.500Z";
  want.message = "reboot scheduled in 1 minute";
  EXPECT_EQ(saved[0], want);
  EXPECT_EQ(saved[1].seq, 2u);
  EXPECT_EQ(saved[1].code, 13u);
  EXPECT_EQ(saved[1].started, "2025-12-06T05:46:41.500Z");
  EXPECT_THAT(logs_.Lines(), IsEmpty());
}

TEST_F(TaskHistoryTest, KeepsTheLastTasksOnly) {
  TaskHistory history(logs_.Log(), host_.Env());
  // Five calls more than the limit push out t-1 to t-5, which leaves t-6 in front.
  const std::uint64_t total = kHistoryLimit + 5;
  for (std::uint64_t call = 1; call <= total; ++call) {
    history.Started(call, Call("t-" + std::to_string(call)));
  }
  // The first call's record is gone: its end changes nothing.
  history.Ended(1, 0, "done");
  history.Ended(total, 0, "done");
  const std::vector<TaskRecord> saved = Saved();
  ASSERT_EQ(saved.size(), kHistoryLimit);
  EXPECT_EQ(saved.front().task_id, "t-6");
  EXPECT_EQ(saved.back().task_id, "t-" + std::to_string(total));
  EXPECT_EQ(saved.back().state, kStateEnded);
  // The late end of call 1 must not land on the record that is now the oldest.
  EXPECT_EQ(saved.front().state, kStateRunning);
}

// A run of one kind keeps the last tasks of every other kind.
TEST_F(TaskHistoryTest, KeepsTheLastOfEachKindBesidesTheLastTasks) {
  TaskHistory history(logs_.Log(), host_.Env());
  std::uint64_t call = 0;
  const auto start = [&](const char* kind, int n) {
    for (int i = 0; i < n; ++i) {
      ++call;
      history.Started(call, {.task_id = std::to_string(call), .kind = kind});
    }
  };
  start("InstallNodeComponents", 25);
  start("UpdatePackages", 3);
  start("RebootNode", static_cast<int>(kHistoryLimit) + 10);
  const std::vector<TaskRecord> saved = Saved();
  std::vector<std::string> ids;
  ids.reserve(saved.size());
  for (const TaskRecord& r : saved) {
    ids.push_back(r.task_id);
  }
  // The last 20 installs (6 to 25), the 3 updates (26 to 28) and the last 200
  // tasks, all reboots (39 to 238).
  std::vector<std::string> want;
  for (int id = 6; id <= 25; ++id) {
    want.push_back(std::to_string(id));
  }
  for (int id = 26; id <= 28; ++id) {
    want.push_back(std::to_string(id));
  }
  for (int id = 39; id <= 238; ++id) {
    want.push_back(std::to_string(id));
  }
  EXPECT_EQ(ids, want);
}

TEST_F(TaskHistoryTest, TasksLeftRunningByADeadDaemonAreInterrupted) {
  {
    TaskHistory first(logs_.Log(), host_.Env());
    first.Started(1, Call("ended"));
    first.Ended(1, 0, "done");
    first.Started(2, Call("cut-off"));
    first.Started(3, Call("queued"), /*waiting=*/true);
  }
  TaskHistory second(logs_.Log(), host_.Env());
  std::vector<TaskRecord> saved = Saved();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].state, kStateEnded);
  EXPECT_EQ(saved[1].state, kStateInterrupted);
  EXPECT_EQ(saved[2].state, kStateInterrupted);

  // Numbering goes on after the loaded tasks, and a new run's call 1 is its own.
  second.Started(1, Call("next"));
  second.Ended(1, 0, "done");
  saved = Saved();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[3].seq, 4u);
  EXPECT_EQ(saved[3].state, kStateEnded);
  EXPECT_EQ(saved[0].message, "done");
  EXPECT_EQ(saved[1].state, kStateInterrupted);
}

TEST_F(TaskHistoryTest, AWaitingTaskRunsOnceAdmitted) {
  TaskHistory history(logs_.Log(), host_.Env());
  history.Started(1, Call("first"));
  history.Started(2, Call("second"), /*waiting=*/true);
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved()[1].state, kStateWaiting);
  history.Ended(1, 0, "done");
  history.Admitted(2);
  EXPECT_EQ(Saved()[1].state, kStateRunning);
  history.Ended(2, 0, "done");
  EXPECT_EQ(Saved()[1].state, kStateEnded);
}

TEST_F(TaskHistoryTest, UnusableFileIsKeptAsideAndANewHistoryStarts) {
  // A line cut off in the middle, which cannot be decoded.
  host_.WriteFile(kHistoryPath, "{\"seq\":1,\"task_id\":\"half");
  TaskHistory history(logs_.Log(), host_.Env());
  EXPECT_EQ(host_.ReadFile(std::string(kHistoryPath) + ".bad"), "{\"seq\":1,\"task_id\":\"half");
  // The damaged file has moved away, and no new one exists until the first task is recorded.
  EXPECT_FALSE(host_.ReadFile(kHistoryPath).has_value());
  ASSERT_EQ(logs_.Lines().size(), 1u);
  EXPECT_THAT(logs_.Lines()[0],
              ::testing::StartsWith("warn|starting a new task history|"
                                    "path=/var/lib/vq-node-adm/tasks.jsonl|"
                                    "kept_as=/var/lib/vq-node-adm/tasks.jsonl.bad|"
                                    "error=unusable task history: line 1: "));
  history.Started(1, Call("fresh"));
  const std::vector<TaskRecord> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  // Nothing was loaded, so numbering begins at 1 again.
  EXPECT_EQ(saved[0].seq, 1u);
}

TEST_F(TaskHistoryTest, AFailingWriteIsWarnedOfAndTheTaskGoesOn) {
  // Without the parent directory the history cannot create its own, so the write fails. Started
  // must still return normally.
  std::filesystem::remove_all(host_.Under("/var/lib"));
  TaskHistory history(logs_.Log(), host_.Env());
  history.Started(1, Call("a"));
  EXPECT_THAT(logs_.Lines(),
              ::testing::ElementsAre("warn|failed to write the task history|error=mkdir "
                                     "/var/lib/vq-node-adm: no such file or directory"));
}

}  // namespace
}  // namespace vq::history
