// A fake node for the writers' tests: a fake root with the parents of the node
// files, a template tree in a directory of its own outside that root (the writers
// read templates from a real path) whose templates print every field of their data
// record (a misspelt field name fails the execution), a captured log, and a
// self-signed CA certificate.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "nodefiles/node_file_opts.h"
#include "support/fake_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace vq::nodefiles {

// The templates of one minor version, by name; each starts with its own name so
// that the test can tell which one rendered a file.
inline const std::map<std::string, std::string>& VersionedTemplates() {
  static const std::map<std::string, std::string> kTemplates = {
      {"containerd-config.toml.gotpl",
       "containerd-config.toml\n"
       "Mirrors={{range $k, $v := .Mirrors}}{{$k}}={{$v}};{{end}}\n"
       "RegistryDirsNeeded={{.RegistryDirsNeeded}}\n"
       "RegistryDirs={{.RegistryDirs}}\n"},
      {"containerd-config-gpu.toml.gotpl",
       "containerd-config-gpu.toml\n"
       "Mirrors={{range $k, $v := .Mirrors}}{{$k}}={{$v}};{{end}}\n"
       "RegistryDirsNeeded={{.RegistryDirsNeeded}}\n"
       "RegistryDirs={{.RegistryDirs}}\n"},
      {"containerd-hosts.toml.gotpl",
       "containerd-hosts.toml\n"
       "Registry={{.Registry}}\n"
       "Mirror={{.Mirror}}\n"},
      {"kubelet-config.conf.gotpl",
       "kubelet-config.conf\n"
       "ClientCAFilePath={{.ClientCAFilePath}}\n"
       "KubeClusterDNS={{.KubeClusterDNS}}\n"
       "EnableFeatureGates={{.EnableFeatureGates}}\n"
       "FeatureGates={{range .FeatureGates}}[{{.}}]{{end}}\n"
       "DedicatedNode={{.DedicatedNode}}\n"
       "NodeID={{.NodeID}}\n"
       "SystemMemReserve={{.SystemMemReserve}}\n"
       "SystemCPUReserve={{.SystemCPUReserve}}\n"
       "KubeMemReserve={{.KubeMemReserve}}\n"
       "KubeCPUReserve={{.KubeCPUReserve}}\n"
       "Preemptible={{.Preemptible}}\n"},
      {"kubelet-bootstrap.conf.gotpl",
       "kubelet-bootstrap.conf\n"
       "CACertEncodedData={{.CACertEncodedData}}\n"
       "KubeletBootstrapToken={{.KubeletBootstrapToken}}\n"},
      {"kubelet.service.gotpl",
       "kubelet.service\n"
       "BootstrapPath={{.BootstrapPath}}\n"
       "KubeconfigPath={{.KubeconfigPath}}\n"
       "ConfigPath={{.ConfigPath}}\n"
       "Region={{.Region}}\n"
       "AvailabilityZone={{.AvailabilityZone}}\n"
       "EnableFeatureGates={{.EnableFeatureGates}}\n"
       "FeatureGates={{.FeatureGates}}\n"
       "NodeType={{.NodeType}}\n"
       "CloudNode={{.CloudNode}}\n"},
  };
  return kTemplates;
}

inline constexpr std::string_view kHaproxyTemplate =
    "haproxy.cfg\n{{range .}}server {{.}}\n{{end}}";
inline constexpr std::string_view kRsyslogTemplate =
    "rsyslog.cfg\n{{range .KubeMasterIPs}}target {{.}}\n{{end}}";

class NodeFilesTest : public ::testing::Test {
 protected:
  NodeFilesTest() : old_umask_(::umask(022)) { SetUpTree(); }
  ~NodeFilesTest() override { ::umask(old_umask_); }

  // The parents of the node files and the template tree of 1.30 and 1.31.
  void SetUpTree() const {
    for (std::string_view dir :
         {"/etc/containerd", "/etc/haproxy", "/etc/systemd/system", "/etc/rsyslog.d"}) {
      std::filesystem::create_directories(host_.Under(dir));
    }
    WriteTemplates("1.30");
    WriteTemplates("1.31");
    WriteTemplate(TemplatesDir() + "/haproxy.cfg.gotpl", kHaproxyTemplate);
    WriteTemplate(TemplatesDir() + "/rsyslog.cfg.gotpl", kRsyslogTemplate);
  }

  void WriteTemplates(std::string_view minor) const {
    for (const auto& [name, text] : VersionedTemplates()) {
      WriteTemplate(Template(minor, name), text);
    }
  }
  // `path` in the template tree, with the directories on the way.
  static void WriteTemplate(const std::string& path, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The root of the template tree.
  const std::string& TemplatesDir() const { return templates_.Path(); }
  std::string Template(std::string_view minor, std::string_view name) const {
    return TemplatesDir() + "/" + std::string(minor) + "/" + std::string(name);
  }

  // Inputs that every writer accepts: version 1.31, a valid CA, two masters.
  WriteNodeFilesOpts ValidOpts() const {
    WriteNodeFilesOpts opts;
    static const std::string kCA = testing::SelfSignedCertPEM("kubernetes");
    opts.RootCACert = kCA;
    opts.KubeMasterIPs = {"10.0.0.2", "10.0.0.1"};
    opts.KubeVersion = "v1.31.2";
    opts.KubeletBootstrapToken = "abcdef.0123456789abcdef";
    opts.TemplatesDir = TemplatesDir();
    opts.Region = "RU-CENTRAL-1";
    opts.AvailabilityZone = "RU-CENTRAL-1A";
    opts.NodeUUID = "6f1c9c1e-7d1b-4a55-9f59-0a1c2b3d4e5f";
    return opts;
  }

  // The content of a node file, or nothing when it does not exist.
  std::optional<std::string> Read(std::string_view path) const { return host_.ReadFile(path); }
  bool Exists(std::string_view path) const {
    return std::filesystem::exists(std::filesystem::symlink_status(host_.Under(path)));
  }
  // Permission bits of a node file.
  mode_t Mode(std::string_view path) const { return host_.Mode(path); }
  void Chmod(std::string_view path, mode_t mode) const {
    ASSERT_EQ(::chmod(host_.Under(path).c_str(), mode), 0) << path;
  }
  // The names in a node directory, sorted.
  std::vector<std::string> List(std::string_view dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_.Under(dir))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::FakeHost host_;
  testing::LogCapture logs_;

 private:
  testing::TempDir templates_;
  const mode_t old_umask_;
};

}  // namespace vq::nodefiles
