#include "tasks/update_kubelet_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nodefiles/saved_record.h"
#include "task_fixture.h"
#include "tasks/install_node_components.h"
#include "tasks/stop_steps.h"
#include "util/read_file.h"

namespace vq::tasks {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class KubeletOptionsTest : public TaskTest {
 protected:
  vqnodeadm::UpdateKubeletOptionsTaskResponse Run(const CancelCheck& cancelled = NotCancelled()) {
    return Call(kUpdateKubeletOptions, task_, cancelled);
  }

  vqnodeadm::UpdateKubeletOptionsTask task_ = ValidKubeletOptionsTask();
};

// Presence decides here, not content: options that are present but empty are a valid update, while
// absent ones end the task with code 1 and a warning.
TEST_F(KubeletOptionsTest, AbsentOptionsAreNotAnUpdate) {
  task_.clear_kubelet_options();
  auto resp = Run();
  EXPECT_EQ(resp.task_id(), "k-1");
  EXPECT_EQ(resp.code(), 1u);
  EXPECT_EQ(resp.message(), "kubelet options is not set");
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
  EXPECT_FALSE(Read("/etc/kubernetes/kubelet-config.conf").has_value());
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|task called|task_id=k-1|peer=" + std::string(kPeer),
                                         "info|got task UpdateKubeletOptions|task_id=k-1",
                                         "warn|kubelet options is not set|task_id=k-1"));
}

// Without a readable record the files would be rendered from the task alone: an
// empty token and CA, no reservations, a standard node. The update refuses and
// leaves the node as it is.
struct NoRecordCase {
  std::string name;
  std::optional<std::string> record;  // the file's text; none: no file
  std::string cause;                  // start of the reason logged
};

class WithoutARecord : public KubeletOptionsTest,
                       public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(WithoutARecord, TheUpdateRefusesAndWritesNothing) {
  const NoRecordCase& c = GetParam();
  if (c.record) {
    host_.WriteFile(nodefiles::kNodeRecordPath, *c.record);
  }
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(), "failed to write kubelet config file");
  for (const char* file :
       {"/etc/kubernetes/kubelet-config.conf", "/etc/kubernetes/kubelet-bootstrap.conf",
        "/etc/systemd/system/kubelet.service"}) {
    EXPECT_FALSE(Read(file).has_value()) << file;
  }
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
  EXPECT_EQ(Read(nodefiles::kNodeRecordPath), c.record);
  EXPECT_THAT(logs_.Lines().back(),
              StartsWith("error|failed to write kubelet config file|task_id=k-1|error=the node "
                         "has no saved record, the kubelet files are left as they are: " +
                         c.cause));
}

INSTANTIATE_TEST_SUITE_P(
    Records, WithoutARecord,
    ::testing::Values(NoRecordCase{"Missing", std::nullopt,
                                   "open /var/lib/vq-node-adm/node-files.json: no such file or "
                                   "directory"},
                      NoRecordCase{"Truncated", "{\"NodeUUID\": 5", "invalid node record"}),
    [](const auto& info) { return info.param.name; });

// An options update after an install keeps everything the task does not carry.
TEST_F(KubeletOptionsTest, KeepsTheInstalledNodesSettings) {
  SocketListener cloud_init(host_.Under(kCloudInitSocket));
  vqnodeadm::InstallNodeComponentsTask install;
  install.set_task_id("i-1");
  install.set_kube_version("1.31.2-1.1");
  install.set_root_ca_cert(ca_);
  install.add_kube_master_ips("10.0.0.1");
  install.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
  install.set_region("RU-1");
  install.set_availability_zone("RU-1A");
  install.add_feature_gates("Old");
  install.set_nodegroup_type(nodegroups::DEDICATED_GPU);
  install.set_install_nvidia_device_plugin(true);
  ASSERT_EQ(Call(kInstallNodeComponents, install).code(), 0u);
  const std::string bootstrap = *Read("/etc/kubernetes/kubelet-bootstrap.conf");
  EXPECT_THAT(bootstrap, HasSubstr("Token=abcdef.0123456789abcdef\n"));
  host_.Runner().ClearCalls();

  task_.mutable_kubelet_options()->add_feature_gates("New1");
  task_.mutable_kubelet_options()->add_feature_gates("New2");
  auto resp = Run();
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-config.conf"),
            "FeatureGates=[New1][New2]\nEnableFeatureGates=true\n"
            "NodeID=00000000-0000-4000-8000-000000000001\nDedicatedNode=true\n"
            "SystemMemReserve=799\nSystemCPUReserve=26\nKubeMemReserve=1863\n"
            "KubeCPUReserve=62\nPreemptible=true\n");
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-bootstrap.conf"), bootstrap);
  EXPECT_EQ(Read("/etc/systemd/system/kubelet.service"),
            "Region=eu-1\nZone=eu-1b\nFeatureGates=New1=true,New2=true\n"
            "NodeType=dedicated_gpu\nCloudNode=false\n");
  EXPECT_THAT(host_.Runner().Lines(),
              ElementsAre("systemctl daemon-reload", "systemctl restart kubelet.service"));

  // The merged record is saved: the next update starts from it.
  Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Inputs().FeatureGates, (std::vector<std::string>{"New1", "New2"}));
  EXPECT_EQ(saved->Inputs().KubeVersion, "v1.31.4");
  EXPECT_EQ(saved->Inputs().Region, "EU-1");
  EXPECT_EQ(saved->Inputs().NodeUUID, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(saved->Inputs().KubeMasterIPs, (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_TRUE(saved->Inputs().InstallNvidiaDevicePlugin);
  EXPECT_THAT(logs_.Lines(), ::testing::Not(Contains(HasSubstr("no saved record"))));
}

// The templates come from the current configuration: the template directory that
// records of earlier versions hold is ignored.
TEST_F(KubeletOptionsTest, TemplatesComeFromTheCurrentConfiguration) {
  ASSERT_TRUE(nodefiles::SaveNodeRecord(host_.Env(), {}).ok());
  std::string record = *Read(nodefiles::kNodeRecordPath);
  record.replace(record.find("\"NodeUUID\": \"\""), 14,
                 "\"TemplatesDir\": \"/gone\", \"NodeUUID\": \"n-1\"");
  host_.WriteFile(nodefiles::kNodeRecordPath, record);
  ASSERT_EQ(Run().code(), 0u);
  EXPECT_THAT(*Read("/etc/kubernetes/kubelet-config.conf"), HasSubstr("NodeID=n-1\n"));
}

// One way for the update to stop: how to bring it about, what the caller is told, and which
// commands have run by then.
struct StopCase {
  std::string name;
  // Gets the task, the host and the template directory.
  std::function<void(vqnodeadm::UpdateKubeletOptionsTask&, testing::FakeHost&, const std::string&)>
      fail;
  std::string message;
  std::string cause;  // start of the logged error
  // The complete list, not its tail; an empty one means that the update stopped before any
  // systemctl call.
  std::vector<std::string> commands;
};

// On a node with a record, which the failures leave as it was.
class KubeletOptionsStops : public KubeletOptionsTest,
                            public ::testing::WithParamInterface<StopCase> {
 protected:
  KubeletOptionsStops() {
    EXPECT_TRUE(
        nodefiles::SaveNodeRecord(host_.Env(), nodefiles::SavedNodeRecord::Of({.NodeUUID = "n-1"}))
            .ok());
  }
};

TEST_P(KubeletOptionsStops, AnswerTheStepWithoutTheCause) {
  const StopCase& c = GetParam();
  c.fail(task_, host_, TemplatesDir());
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(), c.message);
  // Every stopping step has a name of its own for the history.
  EXPECT_THAT(tasks::StoppedAt(resp.code(), resp.message()), Not(AnyOf("", "unknown")));
  EXPECT_EQ(host_.Runner().Lines(), c.commands);
  EXPECT_THAT(logs_.Lines().back(),
              StartsWith("error|" + c.message + "|task_id=k-1|error=" + c.cause));
}

using Task = vqnodeadm::UpdateKubeletOptionsTask;
using testing::FakeHost;

INSTANTIATE_TEST_SUITE_P(
    Steps, KubeletOptionsStops,
    ::testing::Values(StopCase{"Config",
                               [](Task&, FakeHost&, const std::string& templates) {
                                 std::filesystem::remove(templates +
                                                         "/1.31/kubelet-config.conf.gotpl");
                               },
                               "failed to write kubelet config file",
                               "",
                               {}},
                      StopCase{"Service",
                               [](Task&, FakeHost&, const std::string& templates) {
                                 std::filesystem::remove(templates + "/1.31/kubelet.service.gotpl");
                               },
                               "failed to write kubelet service file",
                               "failed to write kubelet service: ",
                               {}},
                      StopCase{"Restart",
                               [](Task&, FakeHost& host, const std::string&) {
                                 host.Runner().On({"systemctl", {"restart", "kubelet.service"}},
                                                  Reply::Fail("Job failed\n"));
                               },
                               "failed to restart kubelet service",
                               "failed to restart kubelet.service: ",
                               {"systemctl daemon-reload", "systemctl restart kubelet.service"}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::tasks
