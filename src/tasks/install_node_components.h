// The install task: turns a freshly booted machine into a worker node and tells
// cloud-init how that went.
//
// Log forwarding to the control plane first (failures there are logged and passed
// over), then the task's check, the package manager's temporary route through the
// first control-plane address, the hold of the daemon's own package, the node
// packages, the reservations, every node file, the route's removal and the node
// services. The first failing step ends the task with code 13 and "<step>: <cause>";
// every call sends cloud-init exactly one status word.
#pragma once

#include "nodefiles/task_check.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"

namespace vq::tasks {

// The task's fixed validation failures, checked in this order before the rest of
// its check (nodefiles::CheckTask, which `vq-node-admctl render` applies too).
using nodefiles::errCACertEmpty;
using nodefiles::errEmptyBootstrapToken;
using nodefiles::errEmptyMastersIPs;
using nodefiles::errRegionEmpty;
using nodefiles::errZoneEmpty;

// Its logger adds "nodegroup_type" (the enum's name, else its number); a cancelled
// call tells cloud-init "FAIL" too.
extern const TaskHandler<vqnodeadm::InstallNodeComponentsTask, vqnodeadm::NodeComponentsResponse>
    kInstallNodeComponents;

}  // namespace vq::tasks
