// Fuzz target: the four task requests through their handlers, against a scratch
// node. Input: one byte that picks the request (its value modulo 4: install,
// package update, kubelet options, reboot; with bit 2 set, the node keeps the
// record of an earlier install), then the request's protobuf wire bytes.
//
// The node is the tests' fake host: every host program answers success with no
// output, pauses return at once, and the file tree is a private temporary
// directory holding the shipped templates and the /proc files of an 8-CPU
// machine. So validation, rendering and every writer see arbitrary field values
// while nothing of the machine is touched. Each input starts from the same node.
//
// The handlers must answer every request with its task identifier, a known code
// and a message, and every shell line they run is one of the fixed ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>

#include <google/protobuf/stubs/logging.h>

#include "config/config.h"
#include "log/logger.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "support/fake_host.h"
#include "tasks/install_node_components.h"
#include "tasks/reboot_node.h"
#include "tasks/saved_node_record.h"
#include "tasks/update_kubelet_options.h"
#include "tasks/update_packages.h"
#include "util/check.h"

namespace {

namespace fs = std::filesystem;
using vq::testing::FakeHost;

constexpr std::string_view kTemplatesDir = "/srv/templates";

// The node every input starts from; the templates are copied in once.
class Node {
 public:
  Node() {
    // Requests that are no valid message are dropped; protobuf need not say why.
    google::protobuf::SetLogHandler(nullptr);
    VQ_CHECK(
        vq::config::InitFromString("node:\n  templates_dir: " + std::string(kTemplatesDir) + "\n")
            .ok());
    std::error_code ec;
    fs::create_directories(host_.Under(kTemplatesDir), ec);
    fs::copy(VQ_SHIPPED_TEMPLATES, host_.Under(kTemplatesDir), fs::copy_options::recursive, ec);
    VQ_CHECK(!ec);
    std::string cpuinfo;
    for (int i = 0; i < 8; ++i) {
      cpuinfo += "processor\t: " + std::to_string(i) + "\n\n";
    }
    host_.WriteFile("/proc/cpuinfo", cpuinfo);
    host_.WriteFile("/proc/meminfo", "MemTotal:       16379904 kB\n");
    vq::Result<vq::log::Logger> log = vq::log::InitLogger("/dev/null", false, true);
    VQ_CHECK(log.ok());
    log_ = *log;
  }

  // Removes what the last input wrote, keeping the templates and /proc, and
  // makes the parents that a node has of its files.
  void Reset() {
    host_.Runner().ClearCalls();
    host_.ClearPauses();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(host_.Under("/"))) {
      const std::string name = entry.path().filename();
      if (name != "proc" && name != "srv") {
        fs::remove_all(entry.path(), ec);
      }
    }
    for (std::string_view dir : {"/etc/kubernetes", "/etc/containerd", "/etc/haproxy",
                                 "/etc/systemd/system", "/var/lib"}) {
      fs::create_directories(host_.Under(dir), ec);
    }
  }

  // A record as an install of kube 1.31 leaves it.
  void SaveInstallRecord() const {
    const vq::nodefiles::WriteNodeFilesOpts opts{
        .RootCACert = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
        .KubeMasterIPs = {"10.0.0.2"},
        .KubeVersion = "1.31.2-1.1",
        .KubeletBootstrapToken = "abcdef.0123456789abcdef",
        .TemplatesDir = std::string(kTemplatesDir),
        .Region = "ru-central-1",
        .AvailabilityZone = "ru-central-1a",
        .NodeUUID = "00000000-0000-4000-8000-000000000001",
        .SystemMemReserve = 799,
        .SystemCPUReserve = 26,
        .KubeMemReserve = 1863,
        .KubeCPUReserve = 62,
    };
    VQ_CHECK(vq::tasks::SaveNodeRecord(host_.Env(), opts).ok());
  }

  vq::tasks::TaskEnv Env() const {
    return {.log = log_, .self_package_name = "vq-node-adm", .host = host_.Env()};
  }
  FakeHost& Host() { return host_; }

 private:
  FakeHost host_;
  vq::log::Logger log_;
};

// The shell lines the handlers may run: the two fixed nft chain commands and the
// stop of an unattended upgrade by a process number.
bool IsKnownShellLine(const std::string& line) {
  static const std::regex kKill("kill -TERM ([1-9][0-9]*) \\| tail --pid=\\1 -f /dev/null");
  return (line.starts_with("nft 'add chain ip nat apt-proxy-") &&
          line.find('\'', 5) == line.size() - 1) ||
         std::regex_match(line, kKill);
}

void CheckCommands(FakeHost& host) {
  for (const vq::host::Command& cmd : host.Runner().Commands()) {
    if (cmd.program == "sh") {
      VQ_CHECK(cmd.args.size() == 2 && cmd.args[0] == "-c" && IsKnownShellLine(cmd.args[1]));
    }
  }
}

template <class Response>
void CheckResponse(const Response& resp, const std::string& task_id, bool may_cancel) {
  VQ_CHECK(resp.task_id() == task_id);
  VQ_CHECK(resp.code() == vq::tasks::kCodeOK || resp.code() == vq::tasks::kCodeInternal ||
           (may_cancel && resp.code() == vq::tasks::kCodeCancelled));
  VQ_CHECK(!resp.message().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Node node;
  if (size == 0) {
    return 0;
  }
  const std::uint8_t kind = data[0];
  const void* wire = data + 1;
  const int wire_size = static_cast<int>(size - 1);
  const auto not_cancelled = [] { return false; };

  node.Reset();
  if ((kind & 4) != 0) {
    node.SaveInstallRecord();
  }
  const vq::tasks::TaskEnv env = node.Env();
  switch (kind % 4) {
    case 0: {
      vqnodeadm::InstallNodeComponentsTask task;
      if (!task.ParseFromArray(wire, wire_size)) {
        return 0;
      }
      CheckResponse(vq::tasks::InstallNodeComponents(env, not_cancelled, task), task.task_id(),
                    false);
      break;
    }
    case 1: {
      vqnodeadm::UpdatePackagesTask task;
      if (!task.ParseFromArray(wire, wire_size)) {
        return 0;
      }
      CheckResponse(vq::tasks::UpdatePackages(env, not_cancelled, task), task.task_id(), false);
      break;
    }
    case 2: {
      vqnodeadm::UpdateKubeletOptionsTask task;
      if (!task.ParseFromArray(wire, wire_size)) {
        return 0;
      }
      CheckResponse(vq::tasks::UpdateKubeletOptions(env, not_cancelled, task), task.task_id(),
                    !task.has_kubelet_options());
      break;
    }
    default: {
      vqnodeadm::RebootNodeTask task;
      if (!task.ParseFromArray(wire, wire_size)) {
        return 0;
      }
      CheckResponse(vq::tasks::RebootNode(env, not_cancelled, task), task.task_id(), false);
      break;
    }
  }
  CheckCommands(node.Host());
  return 0;
}
