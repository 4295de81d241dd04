#include "tasks/update_packages.h"

#include <string>

#include "host/reservation.h"
#include "host/systemd.h"
#include "nodefiles/from_task.h"
#include "nodefiles/node_files.h"
#include "nodefiles/task_text.h"
#include "packages/node_packages.h"
#include "tasks/package_set.h"
#include "tasks/saved_node_record.h"

namespace vq::tasks {
namespace {

using Task = vqnodeadm::UpdatePackagesTask;
using Response = vqnodeadm::UpdatePackagesResponse;

Response UpdatePackagesSteps(const TaskEnv& env, const log::Logger& log, const Task& task) {
  const host::HostEnv& host = env.host;

  auto stop = [&](const char* step, const Error& cause) {
    log.Error(step, "error", cause);
    return BuildResponse<Response>(task.task_id(), kCodeInternal,
                                   Error::Wrap(step, cause).Message());
  };

  if (Error err = nodefiles::CheckTaskText(task); !err.ok()) {
    return stop("UpdatePackagesTask has invalid parameters", err);
  }

  log.Info("update node packages");
  const packages::InstallNodePackagesOpts pkgs = NodePackages(task, /*need_vq_packages=*/true);
  if (Error err = packages::InstallNodePackages(log, pkgs, env.package_mgr, host); !err.ok()) {
    return stop("failed to update node packages", err);
  }

  log.Info("calculate reserve resources");
  Result<host::Resources> res = host::GetResources(log, host);
  if (!res.ok()) {
    return stop("failed to calculate reserve resources", res.error());
  }

  log.Info("write node files");
  const nodefiles::WriteNodeFilesOpts opts =
      nodefiles::FromTask(task, *res, env.templates_dir, host.uuid());
  if (Error err = WriteNodeFilesAndSaveRecord(log, host, opts); !err.ok()) {
    return stop("failed to write node files", err);
  }

  log.Info("restart services");
  if (Error err = host::StartServices(log, host.runner); !err.ok()) {
    return stop("failed to start services", err);
  }
  return BuildResponse<Response>(task.task_id(), kCodeOK,
                                 "packages have been successfully updated");
}

}  // namespace

const TaskHandler<Task, Response> kUpdatePackages{.name = "UpdatePackages",
                                                  .steps = UpdatePackagesSteps};

}  // namespace vq::tasks
