#include "tasks/update_kubelet_options.h"

#include <string>

#include "host/systemd.h"
#include "nodefiles/node_files.h"
#include "nodefiles/saved_record.h"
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
  // From reading the saved record to saving the merged one, no other task may
  // change the node files.
  auto held = nodefiles::HoldNodeFiles();
  Result<nodefiles::WriteNodeFilesOpts> saved = nodefiles::LoadNodeRecord(host);
  nodefiles::WriteNodeFilesOpts opts;
  if (saved.ok()) {
    opts = std::move(*saved);
  } else {
    log.Warn("kubelet files are rendered from the task alone", "error", saved.error());
  }
  const auto& gates = task.kubelet_options().feature_gates();
  opts.TemplatesDir = env.templates_dir;
  opts.KubeVersion = task.kube_version();
  opts.Region = task.region();
  opts.AvailabilityZone = task.availability_zone();
  opts.FeatureGates = {gates.begin(), gates.end()};
  opts.Preemptible = task.preemptible();

  if (Error err = nodefiles::WriteKubeletConfig(log, host, opts); !err.ok()) {
    return stop("failed to write kubelet config file", err);
  }
  if (Error err = nodefiles::WriteKubeletService(log, host, opts); !err.ok()) {
    return stop("failed to write kubelet service file", err);
  }
  // Only a record that was complete before is saved again: one built from the task
  // alone lacks the node's identity and credentials.
  if (saved.ok()) {
    if (Error err = nodefiles::SaveNodeRecord(host, opts); !err.ok()) {
      log.Error("failed to save node record", "error", err);
    }
  }
  held.unlock();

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
