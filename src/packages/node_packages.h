// The Debian packages that make a worker node, installed and held through the apt
// package manager (apt.h).
//
//   Error err = InstallNodePackages(log,
//                                   {.ContainerdVersion = "1.7.22-1",
//                                    .HaproxyVersion = "2.8.5-1",
//                                    .KubeVersion = "1.31.2-1.1"},
//                                   settings, env);
//   Error held = HoldPackage(log, {"vq-node-adm"}, env);
//
// Errors are the package manager's, unchanged.
#pragma once

#include <string>
#include <vector>

#include "host/host_env.h"
#include "log/logger.h"
#include "packages/apt.h"
#include "util/error.h"

namespace vq::packages {

struct InstallNodePackagesOpts {
  std::string ContainerdVersion{};
  std::string HaproxyVersion{};
  std::string KubeVersion{};
  bool NeedUpdateVQPackages = false;  // also vq-node-adm and vq-node-health, newest
};

// containerd.io, haproxy and kubelet at the given versions (and the two vq
// packages when asked), with the package manager's configured `settings`; every
// install keeps the configuration files changed on the node (no conffile prompt).
Error InstallNodePackages(const log::Logger& log, const InstallNodePackagesOpts& opts,
                          const config::PackageMgrConfig& settings, const host::HostEnv& env);

// Holds each package in turn (3 attempts, 5-second pauses); stops at the first
// failure.
Error HoldPackage(const log::Logger& log, const std::vector<std::string>& names,
                  const host::HostEnv& env);

}  // namespace vq::packages
