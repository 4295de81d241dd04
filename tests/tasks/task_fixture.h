// A fake node for the task handlers' tests: the fake host with the parents of the
// node files, /proc files of an 8-CPU machine with 15996 MiB, settings whose
// template directory (a real one, outside the fake root) holds small templates that
// print their data fields, a valid cluster CA, a captured log, and a cloud-init
// listener on the node's socket. Tasks run as the server runs them, in the frame
// that they all share.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/cloud_init.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "support/fake_host.h"
#include "support/log_capture.h"
#include "support/package_settings.h"
#include "support/socket_listener.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "tasks/task_env.h"
#include "tasks/task_frame.h"

namespace vq::tasks {

using host::kCloudInitSocket;
using testing::SocketListener;
using vq::testing::Reply;

// The caller of every task that the fixture runs.
inline constexpr std::string_view kPeer = "ipv4:10.0.0.7:41234";

// The reservations of the fake machine.
inline constexpr std::int64_t kSystemMem = 799;
inline constexpr std::int64_t kKubeMem = 1863;
inline constexpr std::int64_t kSystemCPU = 26;
inline constexpr std::int64_t kKubeCPU = 62;

// The valid tasks that the handlers' tests start from, with the cluster CA `ca`.
inline vqnodeadm::InstallNodeComponentsTask ValidInstallTask(const std::string& ca) {
  vqnodeadm::InstallNodeComponentsTask task;
  task.set_task_id("t-1");
  task.set_containerd_version("1.7.22-1");
  task.set_haproxy_version("2.8.5-1");
  task.set_kube_version("1.31.2-1.1");
  task.set_root_ca_cert(ca);
  task.add_kube_master_ips("10.0.0.2");
  task.add_kube_master_ips("10.0.0.1");
  task.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
  task.set_region("RU-CENTRAL-1");
  task.set_availability_zone("RU-CENTRAL-1A");
  task.add_feature_gates("GracefulNodeShutdown");
  task.set_nodegroup_type(nodegroups::GPU);
  task.set_install_nvidia_device_plugin(true);
  (*task.mutable_containerd_config()->mutable_mirrors())["docker.io"] = "https://m.example";
  return task;
}

inline vqnodeadm::UpdatePackagesTask ValidUpdatePackagesTask(const std::string& ca) {
  vqnodeadm::UpdatePackagesTask task;
  task.set_task_id("u-1");
  task.set_containerd_version("1.7.22-1");
  task.set_haproxy_version("2.8.5-1");
  task.set_kube_version("1.31.2-1.1");
  task.set_root_ca_cert(ca);
  task.add_kube_master_ips("10.0.0.1");
  task.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
  task.set_region("RU-CENTRAL-1");
  task.set_availability_zone("RU-CENTRAL-1A");
  task.set_nodegroup_type(nodegroups::DEDICATED);
  return task;
}

inline vqnodeadm::UpdateKubeletOptionsTask ValidKubeletOptionsTask() {
  vqnodeadm::UpdateKubeletOptionsTask task;
  task.set_task_id("k-1");
  task.set_kube_version("v1.31.4");
  task.set_region("EU-1");
  task.set_availability_zone("EU-1B");
  task.set_preemptible(true);
  task.mutable_kubelet_options();
  return task;
}

class TaskTest : public ::testing::Test {
 protected:
  TaskTest() : old_umask_(::umask(022)) {
    for (std::string_view dir : {"/etc/kubernetes", "/etc/containerd", "/etc/haproxy",
                                 "/etc/systemd/system", "/var/lib"}) {
      std::filesystem::create_directories(host_.Under(dir));
    }
    std::string cpuinfo;
    for (int i = 0; i < 8; ++i) {
      cpuinfo += "processor\t: " + std::to_string(i) + "\n\n";
    }
    std::ofstream(host_.Env().Proc("cpuinfo")) << cpuinfo;
    std::ofstream(host_.Env().Proc("meminfo")) << "MemTotal:       16379904 kB\n";
    WriteTemplates("1.31");
  }
  ~TaskTest() override { ::umask(old_umask_); }

  void WriteTemplates(std::string_view minor) const {
    const std::string dir = TemplatesDir() + "/" + std::string(minor) + "/";
    std::filesystem::create_directories(dir);
    WriteTemplate(dir + "containerd-config.toml.gotpl", "containerd\n");
    WriteTemplate(dir + "containerd-config-gpu.toml.gotpl", "containerd-gpu\n");
    WriteTemplate(dir + "containerd-hosts.toml.gotpl", "{{.Mirror}}\n");
    WriteTemplate(dir + "kubelet-config.conf.gotpl",
                  "FeatureGates={{range .FeatureGates}}[{{.}}]{{end}}\n"
                  "EnableFeatureGates={{.EnableFeatureGates}}\n"
                  "NodeID={{.NodeID}}\n"
                  "DedicatedNode={{.DedicatedNode}}\n"
                  "SystemMemReserve={{.SystemMemReserve}}\n"
                  "SystemCPUReserve={{.SystemCPUReserve}}\n"
                  "KubeMemReserve={{.KubeMemReserve}}\n"
                  "KubeCPUReserve={{.KubeCPUReserve}}\n"
                  "Preemptible={{.Preemptible}}\n");
    WriteTemplate(dir + "kubelet-bootstrap.conf.gotpl",
                  "CA={{.CACertEncodedData}}\nToken={{.KubeletBootstrapToken}}\n");
    WriteTemplate(dir + "kubelet.service.gotpl",
                  "Region={{.Region}}\nZone={{.AvailabilityZone}}\n"
                  "FeatureGates={{.FeatureGates}}\nNodeType={{.NodeType}}\n"
                  "CloudNode={{.CloudNode}}\n");
    WriteTemplate(TemplatesDir() + "/haproxy.cfg.gotpl", "{{range .}}server {{.}}\n{{end}}");
    WriteTemplate(TemplatesDir() + "/rsyslog.cfg.gotpl",
                  "{{range .KubeMasterIPs}}target {{.}}\n{{end}}");
  }
  static void WriteTemplate(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  const std::string& TemplatesDir() const { return templates_.Path(); }

  TaskEnv Env() const {
    return TaskEnv{.self_package_name = "vq-node-adm",
                   .host = host_.Env(),
                   .package_mgr = testing::kDefaultPackageSettings,
                   .templates_dir = TemplatesDir()};
  }
  static CancelCheck NotCancelled() {
    return [] { return false; };
  }
  static CancelCheck Cancelled() {
    return [] { return true; };
  }

  // Runs `task` as the server does: the handler's steps in the frame of every task.
  template <class Task, class Response>
  Response Call(const TaskHandler<Task, Response>& handler, const Task& task,
                const CancelCheck& cancelled = NotCancelled()) const {
    return RunTask(logs_.Log(), Env(), {.peer = kPeer}, cancelled, handler, task);
  }

  // The content of a node file, or nothing when it does not exist.
  std::optional<std::string> Read(std::string_view path) const { return host_.ReadFile(path); }
  mode_t Mode(std::string_view path) const { return host_.Mode(path); }

  // The recorded commands from the first one equal to `line` on.
  std::vector<std::string> LinesFrom(const std::string& line) {
    std::vector<std::string> lines = host_.Runner().Lines();
    auto it = std::find(lines.begin(), lines.end(), line);
    return {it, lines.end()};
  }

  testing::FakeHost host_;
  testing::LogCapture logs_;
  const std::string ca_ = testing::SelfSignedCertPEM("kubernetes");

 private:
  testing::TempDir templates_;
  const mode_t old_umask_;
};

}  // namespace vq::tasks
