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

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"
#include "util/error.h"

namespace vq::tasks {

// The task's fixed validation failures, checked in this order.
extern const Error errEmptyMastersIPs;      // "kube master ips list is empty"
extern const Error errEmptyBootstrapToken;  // "kubelete bootstap token is empty"
extern const Error errCACertEmpty;          // "root CA cert is empty"
extern const Error errRegionEmpty;          // "cluster region value is empty"
extern const Error errZoneEmpty;            // "cluster availaiblity zone is empty"

// The first failing check, or no error. After the five above, no text field that
// reaches a node file or a host command may hold a control character
// (CheckTaskText).
Error CheckInstallNodeComponentsTask(const vqnodeadm::InstallNodeComponentsTask& task);

// Its logger adds "nodegroup_type" (the enum's name, else its number); a cancelled
// call tells cloud-init "FAIL" too.
extern const TaskHandler<vqnodeadm::InstallNodeComponentsTask, vqnodeadm::NodeComponentsResponse>
    kInstallNodeComponents;

}  // namespace vq::tasks
