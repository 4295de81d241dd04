// Renders the node's whole file set from a template tree into a scratch root,
// through the daemon's own writers, so that the formats' checkers can read the
// result:
//
//   render_node_files --templates templates --out /tmp/node --ca ca.crt
//       --version v1.31.2 --nodegroup GPU --nvidia-plugin
//       --master 10.0.0.11 --master 10.0.0.12
//       --mirror docker.io=https://mirror.example.net/docker --feature-gate Foo
//
// writes /tmp/node/etc/containerd/config.toml, /tmp/node/etc/haproxy/haproxy.cfg
// and the rest, exactly as the install task would on a node (rsyslog forwarding
// first, then the node file set). The template tree is reached through the
// symlink /etc/vq-node-adm/templates inside the root. No host program runs: the
// writers need none, and any attempt fails the rendering.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "nodefiles/node_files.h"
#include "util/error.h"
#include "util/result.h"

namespace {

namespace fs = std::filesystem;
using vq::Error;
using vq::host::Command;

constexpr char kTemplatesDir[] = "/etc/vq-node-adm/templates";

// The node-file writers run no host program; one that tried would be a fault.
class NoProgramRunner : public vq::host::CommandRunner {
 public:
  Error Execute(const Command& cmd) override { return Refuse(cmd); }
  vq::Result<std::string> ExecuteGetStdout(const Command& cmd) override { return Refuse(cmd); }

 private:
  static Error Refuse(const Command& cmd) {
    return Error::New("no host program may run while rendering: " + cmd.program);
  }
};

int Fail(const std::string& message) {
  std::cerr << "render_node_files: " << message << '\n';
  return 1;
}

// The directories that the writers expect to exist, and the template tree.
Error PrepareRoot(const fs::path& root, const fs::path& templates) {
  std::error_code ec;
  for (const char* dir : {"etc/containerd", "etc/haproxy", "etc/systemd/system", "etc/rsyslog.d",
                          "etc/vq-node-adm"}) {
    fs::create_directories(root / dir, ec);
    if (ec) {
      return Error::New("cannot create " + (root / dir).string() + ": " + ec.message());
    }
  }
  const fs::path link = root / "etc/vq-node-adm/templates";
  fs::remove(link, ec);
  fs::create_directory_symlink(fs::absolute(templates), link, ec);
  if (ec) {
    return Error::New("cannot link " + link.string() + ": " + ec.message());
  }
  return {};
}

int Run(int argc, char** argv) {
  CLI::App app("Renders the node file set from a template tree into a scratch root.",
               "render_node_files");
  std::string templates;
  std::string out;
  std::string ca_file;
  std::string nodegroup = "STANDARD";
  std::vector<std::string> mirrors;
  vq::nodefiles::WriteNodeFilesOpts opts{.KubeVersion = "1.31",
                                         .KubeletBootstrapToken = "abcdef.0123456789abcdef",
                                         .Region = "region-1",
                                         .AvailabilityZone = "region-1a"};
  app.add_option("--templates", templates, "template tree to render")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--out", out, "root directory to write the node's files into")->required();
  app.add_option("--ca", ca_file, "cluster root CA certificate (PEM)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--version", opts.KubeVersion, "Kubernetes version")->capture_default_str();
  app.add_option("--nodegroup", nodegroup, "node group type: STANDARD, GPU, SGX, ...")
      ->capture_default_str();
  app.add_flag("--nvidia-plugin", opts.InstallNvidiaDevicePlugin,
               "the GPU device plugin is wanted");
  app.add_option("--master", opts.KubeMasterIPs, "control-plane address (repeatable)");
  app.add_option("--mirror", mirrors, "REGISTRY=MIRROR (repeatable)");
  app.add_option("--feature-gate", opts.FeatureGates, "kubelet feature gate (repeatable)");
  app.add_option("--region", opts.Region)->capture_default_str();
  app.add_option("--zone", opts.AvailabilityZone)->capture_default_str();
  app.add_option("--token", opts.KubeletBootstrapToken)->capture_default_str();
  app.add_option("--node-uuid", opts.NodeUUID, "node identifier");
  app.add_flag("--preemptible", opts.Preemptible);
  app.add_option("--system-mem", opts.SystemMemReserve, "MiB reserved for the system");
  app.add_option("--system-cpu", opts.SystemCPUReserve, "millicores reserved for the system");
  app.add_option("--kube-mem", opts.KubeMemReserve, "MiB reserved for Kubernetes");
  app.add_option("--kube-cpu", opts.KubeCPUReserve, "millicores reserved for Kubernetes");
  CLI11_PARSE(app, argc, argv);

  nodegroups::NodegroupType type{};
  if (!nodegroups::NodegroupType_Parse(nodegroup, &type)) {
    return Fail("unknown node group type " + nodegroup);
  }
  opts.NodegroupType = type;
  for (const std::string& mirror : mirrors) {
    const size_t eq = mirror.find('=');
    if (eq == std::string::npos) {
      return Fail("--mirror wants REGISTRY=MIRROR, got " + mirror);
    }
    opts.ContainerdMirrors[mirror.substr(0, eq)] = mirror.substr(eq + 1);
  }
  std::ifstream ca(ca_file, std::ios::binary);
  std::ostringstream ca_text;
  ca_text << ca.rdbuf();
  opts.RootCACert = ca_text.str();
  opts.TemplatesDir = kTemplatesDir;

  const fs::path root = fs::absolute(out);
  if (Error err = PrepareRoot(root, templates); !err.ok()) {
    return Fail(err.Message());
  }
  vq::Result<vq::log::Logger> log = vq::log::InitLogger("stderr", false, false);
  if (!log.ok()) {
    return Fail(log.error().Message());
  }
  NoProgramRunner runner;
  const vq::host::HostEnv env{
      .runner = runner,
      .root = root,
      .proc = root / "proc",
      .pause = [](std::chrono::nanoseconds) {},
      .jitter = [] { return std::int64_t{0}; },
      .clock = [] { return std::chrono::system_clock::time_point{}; },
      .uuid = {},  // the record carries its own node identifier
  };
  if (Error err = vq::nodefiles::WriteRsyslogConfig(*log, env, opts); !err.ok()) {
    return Fail(err.Message());
  }
  if (Error err = vq::nodefiles::WriteNodeFiles(*log, env, opts); !err.ok()) {
    return Fail(err.Message());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The command-line library and std::filesystem report some failures by throwing.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
