// The check that a task's text fields hold no control character, for the fields
// whose text reaches a node file or a host command. Entries are otherwise taken as
// they are: empty entries and unusual text still pass.
//
//   Error err = CheckTaskText(task);
//   // "task field feature_gates holds a control character"
#pragma once

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "util/error.h"

namespace vq::nodefiles {

// The first such field in the message's field order, named without an index or a
// key (kube_master_ips, feature_gates, containerd_config.mirrors); or no error.
Error CheckTaskText(const vqnodeadm::InstallNodeComponentsTask& task);
Error CheckTaskText(const vqnodeadm::UpdatePackagesTask& task);
Error CheckTaskText(const vqnodeadm::UpdateKubeletOptionsTask& task);

}  // namespace vq::nodefiles
