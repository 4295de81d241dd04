// The reboot task: schedules "shutdown -r +1" and answers at once.
#pragma once

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"

namespace vq::tasks {

extern const TaskHandler<vqnodeadm::RebootNodeTask, vqnodeadm::RebootNodeResponse> kRebootNode;

}  // namespace vq::tasks
