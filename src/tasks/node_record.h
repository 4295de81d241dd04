// The node-file record of a full write, filled from an install or package-update
// task (the two messages carry the same fields).
//
//   Result<host::Resources> res = host::GetResources(log, env.host);
//   nodefiles::WriteNodeFilesOpts opts = FullNodeRecord(task, *res, env.host);
//   Error err = nodefiles::WriteNodeFiles(log, env.host, opts);
#pragma once

#include <string>

#include "host/host_env.h"
#include "host/reservation.h"
#include "nodefiles/node_file_opts.h"
#include "packages/node_packages.h"

namespace vq::tasks {

// The template directory of the current configuration, read at each call; empty
// when no configuration is loaded.
std::string ConfiguredTemplatesDir();

// Every field from the task, the reservations, the configured template directory
// and a new node identifier drawn from `env`. Instantiated for
// vqnodeadm::InstallNodeComponentsTask and vqnodeadm::UpdatePackagesTask.
template <class Task>
nodefiles::WriteNodeFilesOpts FullNodeRecord(const Task& task, const host::Resources& res,
                                             const host::HostEnv& env);

// The node's package set at the task's three versions; `need_vq_packages` adds the
// daemon's own packages.
template <class Task>
packages::InstallNodePackagesOpts NodePackages(const Task& task, bool need_vq_packages) {
  return {
      .ContainerdVersion = task.containerd_version(),
      .HaproxyVersion = task.haproxy_version(),
      .KubeVersion = task.kube_version(),
      .NeedUpdateVQPackages = need_vq_packages,
  };
}

}  // namespace vq::tasks
