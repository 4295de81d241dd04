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
#include "util/read_file.h"

namespace vq::tasks {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What the kubelet files hold when rendered from the task alone: no identifier,
// no reservations, no CA or token, a standard cloud node.
const std::string kConfigFromTaskAlone =
    "FeatureGates=\nEnableFeatureGates=false\nNodeID=\nDedicatedNode=false\n"
    "SystemMemReserve=0\nSystemCPUReserve=0\nKubeMemReserve=0\nKubeCPUReserve=0\n"
    "Preemptible=true\n";
const std::string kServiceFromTaskAlone =
    "Region=eu-1\nZone=eu-1b\nFeatureGates=\nNodeType=standard\nCloudNode=true\n";

class KubeletOptionsTest : public TaskTest {
 protected:
  KubeletOptionsTest() {
    task_.set_task_id("k-1");
    task_.set_kube_version("v1.31.4");
    task_.set_region("EU-1");
    task_.set_availability_zone("EU-1B");
    task_.set_preemptible(true);
    task_.mutable_kubelet_options();
  }

  vqnodeadm::UpdateKubeletOptionsTaskResponse Run(const CancelCheck& cancelled = NotCancelled()) {
    return Call(kUpdateKubeletOptions, task_, cancelled);
  }

  vqnodeadm::UpdateKubeletOptionsTask task_;
};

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

TEST_F(KubeletOptionsTest, ControlCharacterChangesNothing) {
  task_.mutable_kubelet_options()->add_feature_gates("KubeletTracing\nauthentication:");
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(), "UpdateKubeletOptionsTask has invalid parameters");
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
  EXPECT_FALSE(Read("/etc/kubernetes/kubelet-config.conf").has_value());
  EXPECT_THAT(logs_.Lines(), Contains("error|UpdateKubeletOptionsTask has invalid parameters|"
                                      "task_id=k-1|error=task field feature_gates holds a "
                                      "control character"));
}

TEST_F(KubeletOptionsTest, CancelledCallWritesNothing) {
  auto resp = Run(Cancelled());
  EXPECT_EQ(resp.code(), 1u);
  EXPECT_EQ(resp.message(), "client cancelled request");
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
}

// A node without a saved record: the files come from the task alone, with a
// warning, and no record is made up from it.
TEST_F(KubeletOptionsTest, EmptyOptionsWithoutSavedRecordRenderFromTheTask) {
  auto resp = Run();
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "Kubelet options updated successfully");
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-config.conf"), kConfigFromTaskAlone);
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-bootstrap.conf"), "CA=\nToken=\n");
  EXPECT_EQ(Read("/etc/systemd/system/kubelet.service"), kServiceFromTaskAlone);
  EXPECT_THAT(host_.Runner().Lines(),
              ElementsAre("systemctl daemon-reload", "systemctl restart kubelet.service"));
  EXPECT_FALSE(std::filesystem::exists(host_.Under(nodefiles::kNodeRecordPath)));

  const std::vector<std::string> lines = logs_.Lines();
  EXPECT_THAT(lines, Contains("warn|kubelet files are rendered from the task alone|task_id=k-1|"
                              "error=open /var/lib/vq-node-adm/node-files.json: no such file or "
                              "directory"));
  EXPECT_EQ(lines.back(), "info|Kubelet options updated successfully|task_id=k-1");
}

TEST_F(KubeletOptionsTest, CorruptRecordIsTreatedLikeNone) {
  host_.WriteFile(nodefiles::kNodeRecordPath, "{\"NodeUUID\": 5");
  auto resp = Run();
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-config.conf"), kConfigFromTaskAlone);
  EXPECT_THAT(logs_.Lines(),
              Contains(StartsWith("warn|kubelet files are rendered from the task alone|task_id=k-1|"
                                  "error=invalid node record")));
  EXPECT_EQ(ReadFile(host_.Under(nodefiles::kNodeRecordPath)).value(), "{\"NodeUUID\": 5");
}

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
  Result<nodefiles::WriteNodeFilesOpts> saved = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->FeatureGates, (std::vector<std::string>{"New1", "New2"}));
  EXPECT_EQ(saved->KubeVersion, "v1.31.4");
  EXPECT_EQ(saved->Region, "EU-1");
  EXPECT_EQ(saved->NodeUUID, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(saved->KubeMasterIPs, (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_TRUE(saved->InstallNvidiaDevicePlugin);
  EXPECT_THAT(logs_.Lines(), ::testing::Not(Contains(HasSubstr("rendered from the task alone"))));
}

// The configured template directory wins over the one in the record.
TEST_F(KubeletOptionsTest, TemplatesComeFromTheCurrentConfiguration) {
  nodefiles::WriteNodeFilesOpts saved{.TemplatesDir = "/gone", .NodeUUID = "n-1"};
  ASSERT_TRUE(nodefiles::SaveNodeRecord(host_.Env(), saved).ok());
  ASSERT_EQ(Run().code(), 0u);
  EXPECT_THAT(*Read("/etc/kubernetes/kubelet-config.conf"), HasSubstr("NodeID=n-1\n"));
}

struct StopCase {
  std::string name;
  // Gets the task, the host and the template directory.
  std::function<void(vqnodeadm::UpdateKubeletOptionsTask&, testing::FakeHost&, const std::string&)>
      fail;
  std::string message;
  std::string cause;  // start of the logged error
  std::vector<std::string> commands;
};

class KubeletOptionsStops : public KubeletOptionsTest,
                            public ::testing::WithParamInterface<StopCase> {};

TEST_P(KubeletOptionsStops, AnswerTheStepWithoutTheCause) {
  const StopCase& c = GetParam();
  c.fail(task_, host_, TemplatesDir());
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(), c.message);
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
