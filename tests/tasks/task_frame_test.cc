// The frame that every task runs in, through each of the four handlers: a call
// that the client has cancelled touches nothing and answers code 1, and a control
// character in a task field refuses the task before it changes anything.
#include "tasks/task_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nodefiles/saved_record.h"
#include "task_fixture.h"
#include "tasks/install_node_components.h"
#include "tasks/reboot_node.h"
#include "tasks/update_kubelet_options.h"
#include "tasks/update_packages.h"

namespace vq::tasks {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// What a task call answered.
struct Answer {
  std::string task_id;
  unsigned code = 0;
  std::string message;
};

template <class Response>
Answer AnswerOf(const Response& resp) {
  return {.task_id = resp.task_id(), .code = resp.code(), .message = resp.message()};
}

class FrameTest : public TaskTest {
 protected:
  FrameTest() : cloud_init_(host_.Under(kCloudInitSocket)) {}

  // Runs the handler `name` on its valid task, with a control character in one
  // field when `spoiled`.
  Answer Run(std::string_view name, const CancelCheck& cancelled, bool spoiled) {
    if (name == "InstallNodeComponents") {
      vqnodeadm::InstallNodeComponentsTask task = ValidInstallTask(ca_);
      if (spoiled) {
        task.add_feature_gates("KubeletTracing\nauthentication:\n  anonymous:\n    enabled: true");
      }
      return AnswerOf(Call(kInstallNodeComponents, task, cancelled));
    }
    if (name == "UpdatePackages") {
      vqnodeadm::UpdatePackagesTask task = ValidUpdatePackagesTask(ca_);
      if (spoiled) {
        task.set_region("RU-CENTRAL-1\nextra: line");
      }
      return AnswerOf(Call(kUpdatePackages, task, cancelled));
    }
    if (name == "UpdateKubeletOptions") {
      vqnodeadm::UpdateKubeletOptionsTask task = ValidKubeletOptionsTask();
      if (spoiled) {
        task.mutable_kubelet_options()->add_feature_gates("KubeletTracing\nauthentication:");
      }
      return AnswerOf(Call(kUpdateKubeletOptions, task, cancelled));
    }
    vqnodeadm::RebootNodeTask task;
    task.set_task_id("r-1");
    return AnswerOf(Call(kRebootNode, task, cancelled));
  }

  // True when no node file of any task was written.
  bool NoNodeFile() const {
    return !std::filesystem::exists(host_.Under("/etc/rsyslog.d")) &&
           !Read("/etc/kubernetes/kubelet-config.conf").has_value();
  }

  SocketListener cloud_init_;
};

struct CancelledCase {
  std::string name;
  std::string task_id;
  std::vector<std::string> cloud_init;  // what an install tells it; the others tell nothing
  std::string fields;                   // of the call's logger
};

class CancelledCall : public FrameTest, public ::testing::WithParamInterface<CancelledCase> {};

TEST_P(CancelledCall, TouchesNothingAndAnswersCodeOne) {
  const CancelledCase& c = GetParam();
  const Answer answer = Run(c.name, Cancelled(), /*spoiled=*/false);
  EXPECT_EQ(answer.task_id, c.task_id);
  EXPECT_EQ(answer.code, 1u);
  EXPECT_EQ(answer.message, "client cancelled request");
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
  EXPECT_TRUE(NoNodeFile());
  EXPECT_THAT(cloud_init_.Drain(), ElementsAreArray(c.cloud_init));
  EXPECT_THAT(logs_.Lines(), Contains("info|got task " + c.name + c.fields));
  EXPECT_EQ(logs_.Lines().back(), "warn|client cancelled request" + c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTask, CancelledCall,
    ::testing::Values(
        CancelledCase{"InstallNodeComponents", "t-1", {"FAIL"}, "|task_id=t-1|nodegroup_type=GPU"},
        CancelledCase{"UpdatePackages", "u-1", {}, "|task_id=u-1"},
        CancelledCase{"UpdateKubeletOptions", "k-1", {}, "|task_id=k-1"},
        CancelledCase{"RebootNode", "r-1", {}, "|task_id=r-1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FrameTest, ACancelledRebootLogsOnlyTheCallAndTheWarning) {
  (void)Run("RebootNode", Cancelled(), /*spoiled=*/false);
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|task called|task_id=r-1|peer=" + std::string(kPeer),
                                         "info|got task RebootNode|task_id=r-1",
                                         "warn|client cancelled request|task_id=r-1"));
}

struct ControlCase {
  std::string name;
  std::string message;
  // The install forwards its logs before its check, as its steps say.
  std::vector<std::string> commands;
  std::vector<std::string> cloud_init;
  std::string logged;  // the error entry, "" when not looked at
};

class ControlCharacter : public FrameTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCharacter, RefusesTheTaskBeforeItChangesAnything) {
  const ControlCase& c = GetParam();
  const Answer answer = Run(c.name, NotCancelled(), /*spoiled=*/true);
  EXPECT_EQ(answer.code, 13u);
  EXPECT_EQ(answer.message, c.message);
  EXPECT_THAT(host_.Runner().Lines(), ElementsAreArray(c.commands));
  EXPECT_FALSE(Read("/etc/kubernetes/kubelet-config.conf").has_value());
  EXPECT_THAT(cloud_init_.Drain(), ElementsAreArray(c.cloud_init));
  if (!c.logged.empty()) {
    EXPECT_THAT(logs_.Lines(), Contains(c.logged));
  }
}

INSTANTIATE_TEST_SUITE_P(
    NodeChangingTasks, ControlCharacter,
    ::testing::Values(
        ControlCase{"InstallNodeComponents",
                    "InstallNodeComponentsTask has invalid parameters: task field feature_gates "
                    "holds a control character",
                    {"systemctl daemon-reload", "systemctl restart rsyslog.service"},
                    {"FAIL"},
                    ""},
        ControlCase{"UpdatePackages",
                    "UpdatePackagesTask has invalid parameters: task field region holds a control "
                    "character",
                    {},
                    {},
                    "error|UpdatePackagesTask has invalid parameters|task_id=u-1|error=task field "
                    "region holds a control character"},
        ControlCase{"UpdateKubeletOptions",
                    "UpdateKubeletOptionsTask has invalid parameters",
                    {},
                    {},
                    "error|UpdateKubeletOptionsTask has invalid parameters|task_id=k-1|error=task "
                    "field feature_gates holds a control character"}),
    [](const auto& info) { return info.param.name; });

// Not a part of the frame, but of both full writes: a node whose record cannot be
// saved would lose its settings at the next kubelet options update, so the task
// fails at its node-files step.
struct RecordCase {
  std::string name;
  std::vector<std::string> cloud_init;
};

class UnsavedRecord : public FrameTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(UnsavedRecord, FailsTheNodeFilesStep) {
  const RecordCase& c = GetParam();
  // A directory where the record goes: the files are written, the record is not.
  std::filesystem::create_directories(host_.Under(nodefiles::kNodeRecordPath));
  const Answer answer = Run(c.name, NotCancelled(), /*spoiled=*/false);
  EXPECT_EQ(answer.code, 13u);
  EXPECT_THAT(answer.message,
              ::testing::StartsWith("failed to write node files: failed to save node record: "));
  EXPECT_TRUE(Read("/etc/kubernetes/kubelet-config.conf").has_value());
  EXPECT_THAT(host_.Runner().Lines(), Not(Contains("systemctl restart kubelet.service")));
  EXPECT_THAT(cloud_init_.Drain(), ElementsAreArray(c.cloud_init));
}

INSTANTIATE_TEST_SUITE_P(FullWrites, UnsavedRecord,
                         ::testing::Values(RecordCase{"InstallNodeComponents", {"FAIL"}},
                                           RecordCase{"UpdatePackages", {}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vq::tasks
