// The node's package set of an install or package-update task.
#pragma once

#include "packages/node_packages.h"

namespace vq::tasks {

// The task's three versions; `need_vq_packages` adds the daemon's own packages.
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
