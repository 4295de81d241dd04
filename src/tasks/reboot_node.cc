#include "tasks/reboot_node.h"

#include "tasks/release_memory.h"

namespace vq::tasks {
namespace {

using Response = vqnodeadm::RebootNodeResponse;

}  // namespace

vqnodeadm::RebootNodeResponse RebootNode(const TaskEnv& env, const CancelCheck& cancelled,
                                         const vqnodeadm::RebootNodeTask& task) {
  const ReleaseMemoryAtEnd release;
  log::Logger log = env.log.WithTaskID(task.task_id());
  log.Info("got task RebootNode");

  if (cancelled()) {
    log.Warn(kMsgClientCancelled);
    return BuildResponse<Response>(task.task_id(), kCodeCancelled, kMsgClientCancelled);
  }

  // The reboot runs to completion even if the client goes away meanwhile.
  if (Error err = env.host.runner.Execute({"shutdown", {"-r", "+1"}}); !err.ok()) {
    log.Error("failed to schedule reboot", "error", err);
    return BuildResponse<Response>(task.task_id(), kCodeInternal, "failed to schedule reboot");
  }
  return BuildResponse<Response>(task.task_id(), kCodeOK, "reboot scheduled in 1 minute");
}

}  // namespace vq::tasks
