#include "tasks/internal/node_steps.h"

#include "host/reservation.h"
#include "host/systemctl.h"
#include "nodefiles/from_task.h"
#include "nodefiles/node_file_opts.h"
#include "nodefiles/recorded_write.h"
#include "packages/node_packages.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"

namespace vq::tasks {

template <class Task>
std::optional<FailedStep> RunNodeSteps(const TaskEnv& env, const log::Logger& log, const Task& task,
                                       const NodeSteps& steps) {
  const host::HostEnv& host = env.host;

  log.Info(steps.packages.start);
  const packages::InstallNodePackagesOpts pkgs{
      .ContainerdVersion = task.containerd_version(),
      .HaproxyVersion = task.haproxy_version(),
      .KubeVersion = task.kube_version(),
      .NeedUpdateVQPackages = steps.need_vq_packages,
  };
  if (Error err = packages::InstallNodePackages(log, pkgs, env.package_mgr, host); !err.ok()) {
    return FailedStep{steps.packages.failed, err};
  }

  log.Info("calculate reserve resources");
  Result<host::Resources> res = host::GetResources(log, host);
  if (!res.ok()) {
    return FailedStep{"failed to calculate reserve resources", res.error()};
  }

  log.Info("write node files");
  const nodefiles::WriteNodeFilesOpts opts =
      nodefiles::FromTask(task, *res, env.templates_dir, host.uuid());
  if (Error err = nodefiles::WriteNodeFilesAndRecord(log, host, opts); !err.ok()) {
    return FailedStep{"failed to write node files", err};
  }

  if (steps.run_before_services) {
    log.Info(steps.before_services.start);
    if (Error err = steps.run_before_services(); !err.ok()) {
      return FailedStep{steps.before_services.failed, err};
    }
  }

  log.Info(steps.services.start);
  if (Error err = host::StartServices(log, host.runner); !err.ok()) {
    return FailedStep{steps.services.failed, err};
  }
  return std::nullopt;
}

// The template body lives in this source file, so a further task type needs its own instantiation
// here or its callers fail to link.
template std::optional<FailedStep> RunNodeSteps(const TaskEnv&, const log::Logger&,
                                                const vqnodeadm::InstallNodeComponentsTask&,
                                                const NodeSteps&);
template std::optional<FailedStep> RunNodeSteps(const TaskEnv&, const log::Logger&,
                                                const vqnodeadm::UpdatePackagesTask&,
                                                const NodeSteps&);

}  // namespace vq::tasks
