// The reboot task: schedules "shutdown -r +1" and answers at once.
#pragma once

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"

namespace vq::tasks {

vqnodeadm::RebootNodeResponse RebootNode(const TaskEnv& env, const CancelCheck& cancelled,
                                         const vqnodeadm::RebootNodeTask& task);

}  // namespace vq::tasks
