// The kubelet's files: its configuration and bootstrap kubeconfig
// (WriteKubeletConfigUnlocked) and its systemd unit (WriteKubeletServiceUnlocked),
// rendered from the Kubernetes minor version's templates. The public, serialised
// entry points are in node_files.h; these run under its lock.
//
//   Error err = WriteKubeletConfigUnlocked(log, env, opts);
//   // "failed to write kubelet config: failed to parse template ..."
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/value.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::nodefiles {

// What the node group type decides for the kubelet. A number outside the
// enumeration counts as STANDARD.
struct NodegroupTraits {
  std::string_view name;       // logged: "DEDICATED_GPU"
  std::string_view node_type;  // NodeType of the unit: "dedicated_gpu"
  bool dedicated_node = false;
  bool cloud_node = true;
};
NodegroupTraits TraitsOf(nodegroups::NodegroupType type);

// "A=true,B=true" for the gates A and B, "" for none. Names are taken as they
// are: "" gives "=true" and "Foo=false" gives "Foo=false=true".
std::string FlattenFeatureGates(const std::vector<std::string>& feature_gates);

// The configuration template's root value.
gotemplate::Value KubeletConfigOpts(const WriteNodeFilesOpts& opts);
// The bootstrap kubeconfig template's root value; CACertEncodedData is the base64
// of the PEM text as received.
gotemplate::Value KubeletBootstrapOpts(const WriteNodeFilesOpts& opts);
// The unit template's root value.
gotemplate::Value KubeletServiceOpts(const WriteNodeFilesOpts& opts);

// /etc/kubernetes/kubelet-config.conf (0644 when new), then
// /etc/kubernetes/kubelet-bootstrap.conf (0600, also when it exists). Fails with
// "unable to parse kube version :..." before writing anything, or with "failed to
// write kubelet config: ..." at the first file that fails.
Error WriteKubeletConfigUnlocked(const log::Logger& log, const host::HostEnv& env,
                                 const WriteNodeFilesOpts& opts);

// /etc/systemd/system/kubelet.service (0600 when new). Fails with "unable to parse
// kube version :..." or "failed to write kubelet service: ...".
Error WriteKubeletServiceUnlocked(const log::Logger& log, const host::HostEnv& env,
                                  const WriteNodeFilesOpts& opts);

}  // namespace vq::nodefiles
