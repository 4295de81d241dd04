// The package-update task: moves an installed node to new package versions (the
// daemon's own two packages included), recomputes the reservations, rewrites every
// node file and restarts the node services. No validation, no network rules, no
// cloud-init message; the first failing step ends it with code 13 and
// "<step>: <cause>".
#pragma once

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"

namespace vq::tasks {

extern const TaskHandler<vqnodeadm::UpdatePackagesTask, vqnodeadm::UpdatePackagesResponse>
    kUpdatePackages;

}  // namespace vq::tasks
