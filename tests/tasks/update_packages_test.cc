#include "tasks/update_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nodefiles/saved_record.h"
#include "task_fixture.h"
#include "tasks/stop_steps.h"

namespace vq::tasks {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class UpdatePackagesTest : public TaskTest {
 protected:
  UpdatePackagesTest() : cloud_init_(host_.Under(kCloudInitSocket)) {}

  vqnodeadm::UpdatePackagesResponse Run(const CancelCheck& cancelled = NotCancelled()) {
    return Call(kUpdatePackages, task_, cancelled);
  }

  // Returns the package argument of each install in call order. It relies on install being the
  // first argument and on one package, placed last, per command, as in "install -y
  // --allow-downgrades vq-node-health".
  std::vector<std::string> Installs() {
    std::vector<std::string> out;
    for (const host::Command& cmd : host_.Runner().Commands()) {
      if (cmd.program == "apt-get" && cmd.args[0] == "install") {
        out.push_back(cmd.args.back());
      }
    }
    return out;
  }

  vqnodeadm::UpdatePackagesTask task_ = ValidUpdatePackagesTask(ca_);
  SocketListener cloud_init_;
};

TEST_F(UpdatePackagesTest, UpdatesPackagesFilesAndServicesQuietly) {
  auto resp = Run();
  EXPECT_EQ(resp.task_id(), "u-1");
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "packages have been successfully updated");
  EXPECT_THAT(Installs(), ElementsAre("containerd.io=1.7.22-1*", "haproxy=2.8.5-1*",
                                      "kubelet=1.31.2-1.1*", "vq-node-adm", "vq-node-health"));
  // No pre-setup network, no own-package hold, no rsyslog, no cloud-init.
  EXPECT_EQ(host_.Runner().Count("nft"), 0u);
  EXPECT_EQ(host_.Runner().Count("sysctl"), 0u);
  EXPECT_EQ(host_.Runner().Lines().front(), "lslocks -J");
  EXPECT_FALSE(std::filesystem::exists(host_.Under("/etc/rsyslog.d")));
  EXPECT_THAT(cloud_init_.Drain(), IsEmpty());
  EXPECT_THAT(LinesFrom("systemctl daemon-reload"),
              ElementsAre("systemctl daemon-reload", "systemctl enable containerd.service",
                          "systemctl restart containerd.service",
                          "systemctl enable haproxy.service", "systemctl restart haproxy.service",
                          "systemctl enable kubelet.service", "systemctl restart kubelet.service"));

  EXPECT_EQ(Read("/etc/kubernetes/kubelet-config.conf"),
            "FeatureGates=\nEnableFeatureGates=false\n"
            "NodeID=00000000-0000-4000-8000-000000000001\nDedicatedNode=true\n"
            "SystemMemReserve=799\nSystemCPUReserve=26\nKubeMemReserve=1863\n"
            "KubeCPUReserve=62\nPreemptible=false\n");
  Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Inputs().NodegroupType, nodegroups::DEDICATED);
  EXPECT_EQ(saved->Inputs().KubeletBootstrapToken, "abcdef.0123456789abcdef");

  std::vector<std::string> msgs;
  for (const auto& entry : logs_.Entries()) {
    EXPECT_EQ(entry.value("task_id", "?"), "u-1");
    // The kubelet writer names the type in a line of its own.
    if (entry.value("msg", "") != "nodegroup info") {
      EXPECT_FALSE(entry.contains("nodegroup_type")) << entry.dump();
    }
    msgs.push_back(entry.value("msg", ""));
  }
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_THAT(std::vector(msgs.begin(), msgs.begin() + 2),
              ElementsAre("task called", "got task UpdatePackages"));
  EXPECT_THAT(msgs, Contains("update node packages"));
  EXPECT_THAT(msgs, Contains("restart services"));
}

TEST_F(UpdatePackagesTest, TwoUpdatesGiveTwoNodeIdentifiers) {
  ASSERT_EQ(Run().code(), 0u);
  Result<nodefiles::SavedNodeRecord> first = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_EQ(Run().code(), 0u);
  Result<nodefiles::SavedNodeRecord> second = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->Inputs().NodeUUID, second->Inputs().NodeUUID);
  EXPECT_THAT(*Read("/etc/kubernetes/kubelet-config.conf"), HasSubstr(second->Inputs().NodeUUID));
}

// A version that the node files cannot use is found before the packages, not after.
TEST_F(UpdatePackagesTest, EmptyTaskIsRefusedBeforeThePackages) {
  task_.Clear();
  task_.set_task_id("u-1");
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(),
            "UpdatePackagesTask has invalid parameters: task field kube_version: \"\" is not a "
            "Kubernetes version: expected to have major and minor version parts");
  EXPECT_THAT(host_.Runner().Lines(), IsEmpty());
  EXPECT_FALSE(Read("/etc/kubernetes/kubelet-config.conf").has_value());
}

// One failing step: how to break it, how the answer starts, and the last command recorded before
// the task stopped.
struct StopCase {
  std::string name;
  std::function<void(testing::FakeHost&)> fail;
  std::string message;  // prefix
  std::string last_command;
};

class UpdatePackagesStops : public UpdatePackagesTest,
                            public ::testing::WithParamInterface<StopCase> {};

TEST_P(UpdatePackagesStops, AtTheFailingStep) {
  const StopCase& c = GetParam();
  c.fail(host_);
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_THAT(resp.message(), StartsWith(c.message));
  // Every stopping step has a name of its own for the history.
  EXPECT_THAT(tasks::StoppedAt(resp.code(), resp.message()), Not(AnyOf("", "unknown")));
  EXPECT_EQ(host_.Runner().Lines().back(), c.last_command);
  EXPECT_THAT(cloud_init_.Drain(), IsEmpty());
  const std::string step = c.message.substr(0, c.message.find(':'));
  EXPECT_THAT(logs_.Lines(), Contains(StartsWith("error|" + step + "|task_id=u-1|error=")));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdatePackagesStops,
    ::testing::Values(
        StopCase{"Packages",
                 [](testing::FakeHost& host) {
                   host.Runner().On({"apt-get",
                                     {"install", "-y", "--allow-downgrades", "-o",
                                      "Dpkg::Options::=--force-confdef", "-o",
                                      "Dpkg::Options::=--force-confold", "vq-node-health"}},
                                    Reply::Fail("E: gone\n"));
                 },
                 "failed to update node packages: failed to install package vq-node-health= ",
                 "apt-mark hold containerd.io"},
        StopCase{
            "Reservations",
            [](testing::FakeHost& host) { std::filesystem::remove(host.Env().Proc("cpuinfo")); },
            "failed to calculate reserve resources: ", "apt-mark hold containerd.io"},
        StopCase{"NodeFiles",
                 [](testing::FakeHost& host) {
                   std::filesystem::remove_all(host.Under("/etc/haproxy"));
                 },
                 "failed to write node files: ", "apt-mark hold containerd.io"},
        StopCase{"Services",
                 [](testing::FakeHost& host) {
                   host.Runner().On({"systemctl", {"daemon-reload"}}, Reply::Fail("bus\n"));
                 },
                 "failed to start services: ", "systemctl daemon-reload"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::tasks
