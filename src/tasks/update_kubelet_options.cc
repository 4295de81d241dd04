#include "tasks/update_kubelet_options.h"

#include <optional>
#include <string>

#include "host/systemctl.h"
#include "nodefiles/recorded_write.h"
#include "nodefiles/task_check.h"

namespace vq::tasks {
namespace {

using Task = vqnodeadm::UpdateKubeletOptionsTask;
using Response = vqnodeadm::UpdateKubeletOptionsTaskResponse;

Response UpdateKubeletOptionsSteps(const TaskEnv& env, const log::Logger& log, const Task& task) {
  const host::HostEnv& host = env.host;

  // Failures answer with the step's text alone; the cause is logged.
  auto stop = [&](const char* step, const Error& cause) {
    log.Error(step, "error", cause);
    return BuildResponse<Response>(task.task_id(), kCodeInternal, step);
  };

  if (!task.has_kubelet_options()) {
    log.Warn("kubelet options is not set");
    return BuildResponse<Response>(task.task_id(), kCodeCancelled, "kubelet options is not set");
  }
  if (Error err = nodefiles::CheckTask(task); !err.ok()) {
    return stop("UpdateKubeletOptionsTask has invalid parameters", err);
  }

  log.Info("update kubelet options");
  const auto& gates = task.kubelet_options().feature_gates();
  if (std::optional<nodefiles::KubeletUpdateFailure> failed =
          nodefiles::UpdateKubeletFiles(log, host,
                                        {.TemplatesDir = env.templates_dir,
                                         .KubeVersion = task.kube_version(),
                                         .Region = task.region(),
                                         .AvailabilityZone = task.availability_zone(),
                                         .FeatureGates = {gates.begin(), gates.end()},
                                         .Preemptible = task.preemptible()})) {
    return stop(failed->step, failed->cause);
  }

  log.Info("restart kubelet");
  if (Error err = host::RestartKubelet(log, host.runner); !err.ok()) {
    return stop("failed to restart kubelet service", err);
  }
  log.Info("Kubelet options updated successfully");
  return BuildResponse<Response>(task.task_id(), kCodeOK, "Kubelet options updated successfully");
}

}  // namespace

const TaskHandler<Task, Response> kUpdateKubeletOptions{.name = "UpdateKubeletOptions",
                                                        .steps = UpdateKubeletOptionsSteps};

}  // namespace vq::tasks
