// Everything the node's files are rendered from, filled by a task handler for one
// call and only read by the writers (node_files.h). A field that a task leaves
// unset renders as empty, zero or false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pkg/nodegroups/nodegroup_types.pb.h"

namespace vq::nodefiles {

struct WriteNodeFilesOpts {
  std::string RootCACert{};  // cluster root CA, PEM text as received
  std::vector<std::string> KubeMasterIPs{};
  std::string KubeVersion{};  // free form: "v1.31.2", "1.31"
  std::string KubeletBootstrapToken{};
  std::string TemplatesDir{};  // root of the template tree: a real path, not under the host root
  std::string Region{};
  std::string AvailabilityZone{};
  std::vector<std::string> FeatureGates{};  // names of gates to switch on
  nodegroups::NodegroupType NodegroupType = nodegroups::STANDARD;
  std::string NodeUUID{};
  bool InstallNvidiaDevicePlugin = false;
  std::map<std::string, std::string> ContainerdMirrors{};  // registry name -> mirror
  std::int64_t SystemMemReserve = 0;                       // MiB
  std::int64_t SystemCPUReserve = 0;                       // millicores
  std::int64_t KubeMemReserve = 0;                         // MiB
  std::int64_t KubeCPUReserve = 0;                         // millicores
  bool Preemptible = false;
};

}  // namespace vq::nodefiles
