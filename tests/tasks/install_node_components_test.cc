#include "tasks/install_node_components.h"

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
using ::testing::Not;
using ::testing::StartsWith;

const std::string kOutputChain =
    "sh -c nft 'add chain ip nat apt-proxy-out {type nat hook output priority -100; policy "
    "accept; comment  \"proxy for apt\";}'";
const std::string kOutputRule =
    "nft add rule ip nat apt-proxy-out fib saddr type local tcp dport 3128 counter dnat to "
    "10.0.0.2";
const std::string kPostChain =
    "sh -c nft 'add chain ip nat apt-proxy-post {type nat hook postrouting priority -100; policy "
    "accept; comment \"proxy for apt\";}'";
const std::string kGuardChain =
    "sh -c nft 'add chain ip nat apt-proxy-guard {type filter hook prerouting priority -300; "
    "policy accept; comment \"proxy for apt\";}'";
const std::string kGuardRule =
    "nft add rule ip nat apt-proxy-guard iifname != lo ip daddr 127.0.0.0/8 counter drop";
const std::string kLocalnetOn = "sysctl -w net.ipv4.conf.all.route_localnet=1";
const std::string kDeleteOut = "nft delete chain ip nat apt-proxy-out";
const std::string kDeletePost = "nft delete chain ip nat apt-proxy-post";
const std::string kLocalnetOff = "sysctl -w net.ipv4.conf.all.route_localnet=0";
const std::string kDeleteGuard = "nft delete chain ip nat apt-proxy-guard";
// The whole pre-setup network closed, in order: route_localnet goes off before the
// guard goes.
const std::vector<std::string> kCloseAll = {kDeleteOut, kDeletePost, kLocalnetOff, kDeleteGuard};

// The start of every node package's install line.
const std::string kNodeInstall =
    "apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef -o "
    "Dpkg::Options::=--force-confold ";

// Every command of a successful install, in order.
const std::vector<std::string> kInstallTranscript = {
    "systemctl daemon-reload",
    "systemctl restart rsyslog.service",
    "nft add table ip nat",
    kOutputChain,
    kOutputRule,
    kPostChain,
    "nft add rule ip nat apt-proxy-post fib saddr type local tcp dport 3128 counter masquerade",
    kGuardChain,
    kGuardRule,
    kLocalnetOn,
    "lslocks -J",
    "apt-mark hold vq-node-adm",
    "lslocks -J",
    "apt-get update",
    "dpkg -l containerd.io",
    "lslocks -J",
    kNodeInstall + "containerd.io=1.7.22-1*",
    "dpkg -l haproxy",
    "lslocks -J",
    kNodeInstall + "haproxy=2.8.5-1*",
    "dpkg -l kubelet",
    "lslocks -J",
    kNodeInstall + "kubelet=1.31.2-1.1*",
    "lslocks -J",
    "apt-mark hold kubelet",
    "lslocks -J",
    "apt-mark hold haproxy",
    "lslocks -J",
    "apt-mark hold containerd.io",
    kDeleteOut,
    kDeletePost,
    kLocalnetOff,
    kDeleteGuard,
    "systemctl daemon-reload",
    "systemctl enable containerd.service",
    "systemctl restart containerd.service",
    "systemctl enable haproxy.service",
    "systemctl restart haproxy.service",
    "systemctl enable kubelet.service",
    "systemctl restart kubelet.service",
};

class InstallTest : public TaskTest {
 protected:
  InstallTest() : cloud_init_(host_.Under(kCloudInitSocket)) {}

  // Reads task_ at the moment of the call, so changes must come before it. It may be called again
  // in one test: the host, its files and the listener carry over from the first call.
  vqnodeadm::NodeComponentsResponse Run(const CancelCheck& cancelled = NotCancelled()) {
    return Call(kInstallNodeComponents, task_, cancelled);
  }

  vqnodeadm::InstallNodeComponentsTask task_ = ValidInstallTask(ca_);
  SocketListener cloud_init_;
};

TEST_F(InstallTest, InstallsTheNodeAndReportsSuccess) {
  auto resp = Run();
  EXPECT_EQ(resp.task_id(), "t-1");
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "Node components have been successfully installed");
  EXPECT_EQ(host_.Runner().Lines(), kInstallTranscript);
  EXPECT_THAT(cloud_init_.Drain(), ElementsAre("SUCCESS"));

  // Both addresses reach the files; only the first carries the proxy route.
  EXPECT_EQ(Read("/etc/rsyslog.d/to-masters.conf"), "target 10.0.0.2\ntarget 10.0.0.1\n");
  EXPECT_EQ(Read("/etc/haproxy/haproxy.cfg"), "server 10.0.0.2\nserver 10.0.0.1\n");
  EXPECT_EQ(Read("/etc/containerd/config.toml"), "containerd-gpu\n");
  EXPECT_EQ(Read("/etc/kubernetes/pki/ca.crt"), ca_);
  EXPECT_EQ(Read("/etc/kubernetes/kubelet-config.conf"),
            "FeatureGates=[GracefulNodeShutdown]\nEnableFeatureGates=true\n"
            "NodeID=00000000-0000-4000-8000-000000000001\nDedicatedNode=false\n"
            "SystemMemReserve=799\nSystemCPUReserve=26\nKubeMemReserve=1863\n"
            "KubeCPUReserve=62\nPreemptible=false\n");
  EXPECT_THAT(*Read("/etc/kubernetes/kubelet-bootstrap.conf"),
              HasSubstr("Token=abcdef.0123456789abcdef\n"));
  EXPECT_EQ(Read("/etc/systemd/system/kubelet.service"),
            "Region=ru-central-1\nZone=ru-central-1a\nFeatureGates=GracefulNodeShutdown=true\n"
            "NodeType=gpu\nCloudNode=true\n");

  // The whole record is kept for later kubelet option updates.
  Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Inputs().NodeUUID, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(saved->Inputs().NodegroupType, nodegroups::GPU);
  EXPECT_EQ(saved->Inputs().RootCACert, ca_);
  EXPECT_EQ(saved->Inputs().KubeletBootstrapToken, "abcdef.0123456789abcdef");
  EXPECT_EQ(saved->Inputs().KubeCPUReserve, kKubeCPU);
  // The template directory is the configuration's, whoever renders from the record.
  EXPECT_EQ(saved->Inputs().TemplatesDir, "");
  EXPECT_THAT(*Read(nodefiles::kNodeRecordPath), Not(HasSubstr("TemplatesDir")));
  EXPECT_EQ(saved->Inputs().ContainerdMirrors.at("docker.io"), "https://m.example");
  EXPECT_EQ(Mode(nodefiles::kNodeRecordPath), 0600u);
}

TEST_F(InstallTest, EveryLogLineCarriesTheTaskAndNodegroupType) {
  Run();
  std::vector<std::string> handler_lines;
  for (const auto& entry : logs_.Entries()) {
    // The "?" default turns a missing field into a plain mismatch, and the dumped entry then shows
    // which line lacked it.
    EXPECT_EQ(entry.value("task_id", "?"), "t-1") << entry.dump();
    EXPECT_EQ(entry.value("nodegroup_type", "?"), "GPU") << entry.dump();
    handler_lines.push_back(entry.value("msg", ""));
  }
  // The handler's own steps, in order, among the lines of what it calls.
  std::vector<std::string> steps = {"task called",
                                    "got task InstallNodeComponents",
                                    "write rsyslog config file",
                                    "restart rsyslog",
                                    "configure pre-setup network",
                                    "add nftables rules",
                                    "reconfigure network configuration",
                                    "trying to hold vq-node-adm",
                                    "install node packages",
                                    "calculate reserve resources",
                                    "write node files",
                                    "drop pre-setup network config",
                                    "delete nftables rules",
                                    "reconfigure network configuration",
                                    "start systemd services",
                                    "Node components have been successfully installed"};
  // Searches for the steps as a subsequence: other lines may stand between them, but each step
  // must come after the one before it.
  auto at = handler_lines.begin();
  for (const std::string& step : steps) {
    at = std::find(at, handler_lines.end(), step);
    // ASSERT leaves the test here, which keeps the increment below from moving past the end.
    ASSERT_NE(at, handler_lines.end()) << "missing or out of order: " << step;
    // Stepping past the match matters for "reconfigure network configuration", which is listed
    // twice: without it, one log line would satisfy both entries.
    ++at;
  }
}

TEST_F(InstallTest, NodegroupTypeWithoutANameIsLoggedAsItsNumber) {
  // The expected value is the text "7", not a JSON number; with a string default, entry.value
  // would throw on a number.
  task_.set_nodegroup_type(static_cast<nodegroups::NodegroupType>(7));
  task_.clear_kube_master_ips();  // stops early; the logger is what matters
  Run();
  for (const auto& entry : logs_.Entries()) {
    EXPECT_EQ(entry.value("nodegroup_type", "?"), "7") << entry.dump();
  }
}

// The second run goes to the same host and overwrites the kubelet config, so the file shows the
// later identifier, ending in 2 where a first run gives 1.
TEST_F(InstallTest, EachCallDrawsANewNodeIdentifier) {
  ASSERT_EQ(Run().code(), 0u);
  ASSERT_EQ(Run().code(), 0u);
  EXPECT_THAT(*Read("/etc/kubernetes/kubelet-config.conf"),
              HasSubstr("NodeID=00000000-0000-4000-8000-000000000002\n"));
  EXPECT_THAT(cloud_init_.Drain(), ElementsAre("SUCCESS", "SUCCESS"));
}

// Breaks both halves of log forwarding in one run: the missing template stops the file from being
// written, and the failed restart shows that the second half is tried regardless. Neither changes
// the answer or the word sent to cloud-init.
TEST_F(InstallTest, LogForwardingFailuresAreLoggedAndPassedOver) {
  std::filesystem::remove(TemplatesDir() + "/rsyslog.cfg.gotpl");
  host_.Runner().On({"systemctl", {"restart", "rsyslog.service"}}, Reply::Fail("no unit\n"));
  auto resp = Run();
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "Node components have been successfully installed");
  EXPECT_THAT(cloud_init_.Drain(), ElementsAre("SUCCESS"));
  const std::vector<std::string> lines = logs_.Lines();
  EXPECT_THAT(lines, Contains(StartsWith("error|failed to write rsyslog config file|")));
  EXPECT_THAT(lines, Contains(StartsWith("error|failed to restart rsyslog service|")));
}

// Validation runs after the log forwarding, which still gets the (empty) list.
TEST_F(InstallTest, InvalidTaskStillForwardsLogsThenFails) {
  task_.clear_kube_master_ips();
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_EQ(resp.message(),
            "InstallNodeComponentsTask has invalid parameters: kube master ips list is empty");
  // An empty master list gives a file that exists and is empty. That differs from no file at all,
  // which Read reports as having no value.
  EXPECT_EQ(Read("/etc/rsyslog.d/to-masters.conf"), "");
  EXPECT_THAT(host_.Runner().Lines(),
              ElementsAre("systemctl daemon-reload", "systemctl restart rsyslog.service"));
  EXPECT_THAT(cloud_init_.Drain(), ElementsAre("FAIL"));
  // The answer joins step and cause with a colon, while the log keeps the cause in its own error
  // field.
  EXPECT_THAT(logs_.Lines(),
              Contains("error|InstallNodeComponentsTask has invalid parameters|task_id=t-1|"
                       "nodegroup_type=GPU|error=kube master ips list is empty"));
}

// The rsyslog file is written before the check, so its writer refuses a bad
// address list itself: the file is not written, only rsyslog restarted.
TEST_F(InstallTest, BadLaterMasterAddressWritesNoRsyslogFile) {
  struct Case {
    std::string address;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"10.0.0.9\n*.* @@evil.example:514", "task field kube_master_ips holds a control character"},
      {"10.0.0.9 port=1",
       "task field kube_master_ips: \"10.0.0.9 port=1\" is not an IPv4 address "
       "in dotted-decimal form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::filesystem::remove(host_.Under("/etc/rsyslog.d/to-masters.conf"));
    host_.Runner().ClearCalls();
    task_.add_kube_master_ips(c.address);
    auto resp = Run();
    task_.mutable_kube_master_ips()->RemoveLast();
    EXPECT_EQ(resp.code(), 13u);
    EXPECT_EQ(resp.message(), "InstallNodeComponentsTask has invalid parameters: " + c.cause);
    EXPECT_FALSE(Read("/etc/rsyslog.d/to-masters.conf").has_value());
    EXPECT_THAT(host_.Runner().Lines(),
                ElementsAre("systemctl daemon-reload", "systemctl restart rsyslog.service"));
    EXPECT_THAT(logs_.Lines(),
                Contains("error|failed to write rsyslog config file|task_id=t-1|nodegroup_type=GPU|"
                         "error=failed to write rsyslog config: " +
                         c.cause));
  }
}

TEST_F(InstallTest, NoCloudInitListenerDoesNotChangeTheAnswer) {
  // With the socket's path gone, connect reports that there is no such file. The install itself is
  // unaffected and runs to its end.
  std::filesystem::remove(host_.Under(kCloudInitSocket));
  auto resp = Run();
  EXPECT_EQ(resp.code(), 0u);
  EXPECT_EQ(resp.message(), "Node components have been successfully installed");
  const std::vector<std::string> lines = logs_.Lines();
  const std::string fields = "|task_id=t-1|nodegroup_type=GPU|error=";
  // The path is given as the node knows it, without the fake host's root directory in front.
  const std::string cause =
      "dial unix /var/run/vq-node-adm/unix.sock: connect: no such file or directory";
  // The failure is logged twice: first by the dial with the bare cause, then by the notifying
  // step, which puts "failed to dial: " before the same cause.
  EXPECT_THAT(lines, Contains("error|failed to dial" + fields + cause));
  EXPECT_THAT(lines, Contains("error|failed to notify cloud-init about successful end of packages "
                              "installation" +
                              fields + "failed to dial: " + cause));
}

// One stopping step: how to make it fail, the start of the answer's message, the
// last command of the failing step, and the commands that follow it: what of the
// pre-setup network is open gets closed before the answer.
struct StopCase {
  std::string name;
  std::function<void(testing::FakeHost&, vqnodeadm::InstallNodeComponentsTask&)> fail;
  std::string message;
  std::string last_command;
  std::vector<std::string> then;
  bool record_kept = false;
};

class InstallStops : public InstallTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(InstallStops, AtTheFailingStepAndClosesTheRoute) {
  const StopCase& c = GetParam();
  c.fail(host_, task_);
  auto resp = Run();
  EXPECT_EQ(resp.code(), 13u);
  EXPECT_THAT(resp.message(), StartsWith(c.message));
  // Every stopping step has a name of its own for the history.
  EXPECT_THAT(tasks::StoppedAt(resp.code(), resp.message()), Not(AnyOf("", "unknown")));
  const std::vector<std::string> lines = host_.Runner().Lines();
  ASSERT_GT(lines.size(), c.then.size());
  EXPECT_EQ(lines[lines.size() - c.then.size() - 1], c.last_command);
  EXPECT_EQ(std::vector(lines.end() - c.then.size(), lines.end()), c.then);
  EXPECT_THAT(cloud_init_.Drain(), ElementsAre("FAIL"));
  EXPECT_EQ(std::filesystem::exists(host_.Under("/var/lib/vq-node-adm/pre-setup-network")),
            c.record_kept);
  // One error line whose text is the step part of the message.
  const std::string step = c.message.substr(0, c.message.find(':'));
  EXPECT_THAT(logs_.Lines(), Contains(StartsWith("error|" + step + "|task_id=t-1|")));
}

using FakeHost = testing::FakeHost;
using Task = vqnodeadm::InstallNodeComponentsTask;

// Captures the command by value, because the returned function is called later, in the test body,
// when the argument no longer exists. The reply is tied to program and arguments together, so
// failing the haproxy install leaves the other apt-get calls working.
std::function<void(FakeHost&, Task&)> FailCommand(const host::Command& cmd) {
  return [cmd](FakeHost& host, Task&) { host.Runner().On(cmd, Reply::Fail("it broke\n")); };
}

std::function<void(FakeHost&, Task&)> FailLine(const std::string& line) {
  return [line](FakeHost& host, Task&) {
    host.Runner().Otherwise([line](const host::Command& cmd) {
      return testing::Line(cmd) == line ? Reply::Fail("it broke\n") : Reply::Ok();
    });
  };
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InstallStops,
    ::testing::Values(
        StopCase{"Validation",
                 [](FakeHost&, Task& t) { t.clear_region(); },
                 "InstallNodeComponentsTask has invalid parameters: cluster region value is empty",
                 "systemctl restart rsyslog.service",
                 {}},
        StopCase{"Table",
                 FailCommand({"nft", {"add", "table", "ip", "nat"}}),
                 "failed to configure pre-setup network: it broke\n",
                 "nft add table ip nat",
                 {}},
        StopCase{"OutputRule",
                 FailLine(kOutputRule),
                 "failed to configure pre-setup network: it broke\n",
                 kOutputRule,
                 {kDeleteOut}},
        StopCase{"GuardChain",
                 FailLine(kGuardChain),
                 "failed to configure pre-setup network: it broke\n",
                 kGuardChain,
                 {kDeleteOut, kDeletePost}},
        StopCase{"GuardRule",
                 FailLine(kGuardRule),
                 "failed to configure pre-setup network: it broke\n",
                 kGuardRule,
                 {kDeleteOut, kDeletePost, kDeleteGuard}},
        StopCase{"LocalNet", FailLine(kLocalnetOn),
                 "failed to configure pre-setup network: it broke\n", kLocalnetOn, kCloseAll},
        StopCase{"HoldOwnPackage", FailCommand({"apt-mark", {"hold", "vq-node-adm"}}),
                 "failed to hold vq-node-adm: unable to hold package after 3 attempts",
                 "dpkg --audit", kCloseAll},  // after the last failed hold
        StopCase{"NodePackages",
                 FailCommand({"apt-get",
                              {"install", "-y", "--allow-downgrades", "-o",
                               "Dpkg::Options::=--force-confdef", "-o",
                               "Dpkg::Options::=--force-confold", "haproxy=2.8.5-1*"}}),
                 "failed to install node packages: failed to install package haproxy=2.8.5-1 ",
                 "apt-mark hold containerd.io", kCloseAll},
        StopCase{"Reservations",
                 [](FakeHost& host, Task&) { std::filesystem::remove(host.Env().Proc("meminfo")); },
                 "failed to calculate reserve resources: ", "apt-mark hold containerd.io",
                 kCloseAll},
        StopCase{"NodeFiles",
                 [](FakeHost&, Task& t) {
                   t.set_root_ca_cert(testing::SelfSignedCertPEM("someone-else"));
                 },
                 "failed to write node files: error writing root CA certificate: ",
                 "apt-mark hold containerd.io", kCloseAll},
        // The close goes on past its failing step, once, and keeps the record.
        StopCase{"DropProxyRules",
                 FailLine(kDeleteOut),
                 "failed to remove pre-setup network configuration: it broke\n",
                 kDeleteOut,
                 {kDeletePost, kLocalnetOff, kDeleteGuard},
                 true},
        StopCase{"DropLocalNet",
                 FailLine(kLocalnetOff),
                 "failed to remove pre-setup network configuration: it broke\n",
                 kLocalnetOff,
                 {},
                 true},
        StopCase{"Services",
                 FailCommand({"systemctl", {"restart", "haproxy.service"}}),
                 "failed to start systemd services: ",
                 "systemctl restart haproxy.service",
                 {}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::tasks
