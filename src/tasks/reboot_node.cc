#include "tasks/reboot_node.h"

namespace vq::tasks {
namespace {

using Task = vqnodeadm::RebootNodeTask;
using Response = vqnodeadm::RebootNodeResponse;

Response RebootSteps(const TaskEnv& env, const log::Logger& log, const Task& task) {
  // The reboot runs to completion even if the client goes away meanwhile.
  if (Error err = env.host.runner.Execute({"shutdown", {"-r", "+1"}}); !err.ok()) {
    log.Error("failed to schedule reboot", "error", err);
    return BuildResponse<Response>(task.task_id(), kCodeInternal, "failed to schedule reboot");
  }
  return BuildResponse<Response>(task.task_id(), kCodeOK, "reboot scheduled in 1 minute");
}

}  // namespace

const TaskHandler<Task, Response> kRebootNode{.name = "RebootNode", .steps = RebootSteps};

}  // namespace vq::tasks
