#include "metrics/task_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fake_host.h"
#include "support/log_capture.h"

namespace vq::metrics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vq::testing::FakeHost;
using vq::testing::LogCapture;

constexpr std::string_view kPath = "/var/lib/prometheus/node-exporter/vq_node_adm.prom";

TEST(TaskMetricsFile, CountsTasksAndTimesTheLastOfEachKind) {
  FakeHost host;
  LogCapture logs;
  // The directory has to exist before the object is built, because the constructor already writes
  // the file, with zero tasks running.
  std::filesystem::create_directories(host.Under("/var/lib/prometheus/node-exporter"));
  TaskMetricsFile metrics(logs.Log(), host.Env(), std::string(kPath), "0.1.0");
  EXPECT_THAT(host.ReadFile(kPath).value_or(""), HasSubstr("vq_node_adm_tasks_running 0\n"));

  metrics.Started(1);
  metrics.Started(2);
  EXPECT_THAT(host.ReadFile(kPath).value_or(""), HasSubstr("vq_node_adm_tasks_running 2\n"));
  // Both tasks are running during this pause, so the one that ends next has lasted 1500 ms,
  // written as 1.5 seconds.
  host.Env().pause(std::chrono::milliseconds(1500));  // moves the monotonic clock
  metrics.Ended(2, "RebootNode", 13);
  // The unknown id must leave everything alone: one task stays running and no series with code 0
  // appears.
  metrics.Ended(7, "RebootNode", 0);  // never started: not counted
  const std::string text = host.ReadFile(kPath).value_or("");
  EXPECT_THAT(text, HasSubstr("vq_node_adm_tasks_running 1\n"));
  EXPECT_THAT(text, HasSubstr("vq_node_adm_tasks_total{kind=\"RebootNode\",code=\"13\"} 1\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("code=\"0\"")));
  EXPECT_THAT(text, HasSubstr("vq_node_adm_last_task_duration_seconds{kind=\"RebootNode\"} 1.5\n"));
  // The fake clock stands at 2025-12-06T05:46:40Z.
  EXPECT_THAT(
      text, HasSubstr("vq_node_adm_last_task_end_time_seconds{kind=\"RebootNode\"} 1765000000\n"));
  EXPECT_EQ(host.Mode(kPath), 0644u);
  EXPECT_THAT(logs.Lines(), IsEmpty());
}

// A call that waits for another's end is not running yet, and its duration is
// that of its run, not of its wait; one whose client gave up while it waited
// still counts among the tasks.
TEST(TaskMetricsFile, AWaitingCallRunsFromItsAdmission) {
  FakeHost host;
  LogCapture logs;
  std::filesystem::create_directories(host.Under("/var/lib/prometheus/node-exporter"));
  TaskMetricsFile metrics(logs.Log(), host.Env(), std::string(kPath), "0.1.0");
  metrics.Started(1);
  metrics.Started(2, /*waiting=*/true);
  metrics.Started(3, /*waiting=*/true);
  EXPECT_THAT(host.ReadFile(kPath).value_or(""), HasSubstr("vq_node_adm_tasks_running 1\n"));
  host.Env().pause(std::chrono::seconds(10));
  metrics.Ended(1, "InstallNodeComponents", 0);
  metrics.Admitted(2);
  EXPECT_THAT(host.ReadFile(kPath).value_or(""), HasSubstr("vq_node_adm_tasks_running 1\n"));
  host.Env().pause(std::chrono::milliseconds(500));
  metrics.Ended(2, "RebootNode", 0);
  metrics.Ended(3, "UpdatePackages", 1);  // cancelled while it waited
  const std::string text = host.ReadFile(kPath).value_or("");
  EXPECT_THAT(text, HasSubstr("vq_node_adm_tasks_running 0\n"));
  EXPECT_THAT(text, HasSubstr("vq_node_adm_last_task_duration_seconds{kind=\"RebootNode\"} 0.5\n"));
  EXPECT_THAT(text, HasSubstr("vq_node_adm_tasks_total{kind=\"UpdatePackages\",code=\"1\"} 1\n"));
}

TEST(TaskMetricsFile, AMissingDirectoryIsWarnedOfOnceAndAnEmptyPathWritesNothing) {
  FakeHost host;
  LogCapture logs;
  {
    TaskMetricsFile metrics(logs.Log(), host.Env(), std::string(kPath), "0.1.0");
    metrics.Started(1);
    metrics.Ended(1, "RebootNode", 0);
    // The constructor, Started() and Ended() each fail to write, yet only the first failure is
    // logged.
    EXPECT_THAT(logs.Lines(),
                ElementsAre("warn|failed to write the metrics file; trying again after each "
                            "task|path=/var/lib/prometheus/node-exporter/vq_node_adm.prom|"
                            "error=open /var/lib/prometheus/node-exporter/vq_node_adm.prom: no "
                            "such file or directory"));
    std::filesystem::create_directories(host.Under("/var/lib/prometheus/node-exporter"));
    metrics.Started(2);
    // The first write that succeeds after a failure is logged once at info level.
    EXPECT_EQ(logs.Lines().back(), "info|metrics file written again|path=" + std::string(kPath));
    // Task 1 ended while the file could not be written, and its count still shows up now.
    EXPECT_THAT(host.ReadFile(kPath).value_or(""),
                HasSubstr("vq_node_adm_tasks_total{kind=\"RebootNode\",code=\"0\"} 1\n"));
  }
  // The directory is removed so that anything the object with the empty path wrote would be seen
  // by the check below.
  std::filesystem::remove_all(host.Under("/var/lib/prometheus"));
  TaskMetricsFile off(logs.Log(), host.Env(), "", "0.1.0");
  off.Started(1);
  off.Ended(1, "RebootNode", 0);
  EXPECT_FALSE(std::filesystem::exists(host.Under("/var/lib/prometheus")));
  // The two lines are the earlier warning and the recovery message, so the object with the empty
  // path logged nothing.
  EXPECT_EQ(logs.Lines().size(), 2u);
}

}  // namespace
}  // namespace vq::metrics
