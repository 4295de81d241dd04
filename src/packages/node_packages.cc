#include "packages/node_packages.h"

namespace vq::packages {

Error InstallNodePackages(const log::Logger& log, const InstallNodePackagesOpts& opts,
                          const config::PackageMgrConfig& settings, const host::HostEnv& env) {
  std::vector<PackageOpts> packages = {
      {.Name = "containerd.io", .Version = opts.ContainerdVersion},
      {.Name = "haproxy", .Version = opts.HaproxyVersion},
      {.Name = "kubelet", .Version = opts.KubeVersion},
  };
  if (opts.NeedUpdateVQPackages) {
    packages.push_back({.Name = "vq-node-adm"});
    packages.push_back({.Name = "vq-node-health"});
  }

  Apt apt = NewAptManager(settings, env);
  return apt.InstallPackages(log, packages);
}

Error HoldPackage(const log::Logger& log, const std::vector<std::string>& names,
                  const host::HostEnv& env) {
  if (names.empty()) {
    log.Info("no packages provided");
    return {};
  }
  Apt apt = NewAptManager({.InstallAttempts = 3, .InstallTimeoutSec = 5}, env);
  for (const std::string& name : names) {
    if (Error err = apt.HoldPackage(log, name); !err.ok()) {
      return err;
    }
  }
  return {};
}

}  // namespace vq::packages
