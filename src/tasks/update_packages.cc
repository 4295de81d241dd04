#include "tasks/update_packages.h"

#include <optional>
#include <string>

#include "nodefiles/task_check.h"
#include "tasks/internal/node_steps.h"

namespace vq::tasks {
namespace {

using Task = vqnodeadm::UpdatePackagesTask;
using Response = vqnodeadm::UpdatePackagesResponse;

Response UpdatePackagesSteps(const TaskEnv& env, const log::Logger& log, const Task& task) {
  auto stop = [&](const std::string& step, const Error& cause) {
    log.Error(step, "error", cause);
    return BuildResponse<Response>(task.task_id(), kCodeInternal,
                                   Error::Wrap(step, cause).Message());
  };

  if (Error err = nodefiles::CheckTask(task); !err.ok()) {
    return stop("UpdatePackagesTask has invalid parameters", err);
  }

  const NodeSteps steps{
      .packages = {"update node packages", "failed to update node packages"},
      .need_vq_packages = true,
      .services = {"restart services", "failed to start services"},
  };
  if (std::optional<FailedStep> failed = RunNodeSteps(env, log, task, steps)) {
    return stop(failed->step, failed->cause);
  }
  return BuildResponse<Response>(task.task_id(), kCodeOK,
                                 "packages have been successfully updated");
}

}  // namespace

const TaskHandler<Task, Response> kUpdatePackages{.name = "UpdatePackages",
                                                  .steps = UpdatePackagesSteps};

}  // namespace vq::tasks
