#include "tasks/reboot_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/log_capture.h"
#include "tasks/task_frame.h"

namespace vq::tasks {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeHost;
using vq::testing::Reply;

struct RebootNodeTest : ::testing::Test {
  vqnodeadm::RebootNodeResponse Run(const std::string& task_id, bool cancelled = false,
                                    Caller caller = {.peer = "ipv4:10.0.0.7:41234"}) {
    TaskEnv env{.self_package_name = "vq-node-adm", .host = host.Env()};
    vqnodeadm::RebootNodeTask task;
    task.set_task_id(task_id);
    return RunTask(
        logs.Log(), env, caller, [cancelled] { return cancelled; }, kRebootNode, task);
  }

  FakeHost host;
  vq::testing::LogCapture logs;
};

TEST_F(RebootNodeTest, SchedulesRebootWithoutShell) {
  auto resp = Run("t-1");
  EXPECT_EQ(resp.task_id(), "t-1");
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "reboot scheduled in 1 minute");
  ASSERT_EQ(host.Runner().Commands().size(), 1u);
  // Program and arguments are compared as separate words, which shows that no shell stands between
  // them.
  EXPECT_EQ(host.Runner().Commands()[0], (host::Command{"shutdown", {"-r", "+1"}}));
  EXPECT_THAT(logs.Lines(), ElementsAre("info|task called|task_id=t-1|peer=ipv4:10.0.0.7:41234",
                                        "info|got task RebootNode|task_id=t-1"));
}

TEST_F(RebootNodeTest, CallerUnderMutualTLSNamesItsCertificate) {
  auto resp =
      Run("t-4", false, {.peer = "ipv6:[::1]:5000", .client = "CN=control-plane,O=example"});
  EXPECT_EQ(resp.code(), 0u);
  // The client field appears only on the first line and only when the caller has a certificate
  // name; the default caller's line ends at the peer.
  EXPECT_THAT(logs.Lines(), ElementsAre("info|task called|task_id=t-4|peer=ipv6:[::1]:5000|"
                                        "client=CN=control-plane,O=example",
                                        "info|got task RebootNode|task_id=t-4"));
}

TEST_F(RebootNodeTest, FailureKeepsReasonInLogOnly) {
  // Matches the program whatever its arguments are.
  host.Runner().OnProgram("shutdown", Reply::Fail("Failed to connect to bus\n"));
  auto resp = Run("");
  EXPECT_EQ(resp.task_id(), "");
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(), "failed to schedule reboot");
  EXPECT_THAT(
      logs.Lines(),
      ElementsAre("info|task called|task_id=|peer=ipv4:10.0.0.7:41234",
                  "info|got task RebootNode|task_id=",
                  "error|failed to schedule reboot|task_id=|error=Failed to connect to bus\n"));
}

TEST_F(RebootNodeTest, FailureWithSilentProgramIsStillAFailure) {
  // The program prints nothing, so the failure has to come from its result, not its output; the
  // error field is then logged empty.
  host.Runner().OnProgram("shutdown", Reply::Fail(""));
  auto resp = Run("t-2");
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_THAT(logs.Lines(), ElementsAre("info|task called|task_id=t-2|peer=ipv4:10.0.0.7:41234",
                                        "info|got task RebootNode|task_id=t-2",
                                        "error|failed to schedule reboot|task_id=t-2|error="));
}

}  // namespace
}  // namespace vq::tasks
