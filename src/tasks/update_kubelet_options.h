// The kubelet-options task: re-renders the kubelet's configuration, bootstrap
// kubeconfig and unit with the task's feature gates, then restarts kubelet.
//
// The files are rendered from the node record that the last install or package
// update saved (nodefiles/saved_record.h), with the task's version, region, zone,
// feature gates and preemptible flag and the configured template directory put
// in; everything else (node identifier, node type, reservations, CA, token) stays
// as it was. A node without a readable record gets the files rendered from the
// task alone, with a warning. Failures answer code 13 with the step's fixed text;
// the cause goes to the log only.
#pragma once

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "tasks/task_env.h"

namespace vq::tasks {

extern const TaskHandler<vqnodeadm::UpdateKubeletOptionsTask,
                         vqnodeadm::UpdateKubeletOptionsTaskResponse>
    kUpdateKubeletOptions;

}  // namespace vq::tasks
