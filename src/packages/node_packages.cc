#include "packages/node_packages.h"

namespace vq::packages {

Error InstallNodePackages(const log::Logger& log, const InstallNodePackagesOpts& opts,
                          const config::PackageMgrConfig& settings, const host::HostEnv& env) {
  // Each keeps the node's configuration files: an upgrade that ships a changed
  // one would stop at dpkg's prompt on an unattended node and leave the package
  // unconfigured. The node files are rendered again after the packages anyway;
  // an operator's edit of the daemon's configuration or templates stays, with the
  // package's version beside it as ".dpkg-dist".
  std::vector<PackageOpts> packages = {
      {.Name = "containerd.io", .Version = opts.ContainerdVersion, .UseDefaultOldDpkgFlags = true},
      {.Name = "haproxy", .Version = opts.HaproxyVersion, .UseDefaultOldDpkgFlags = true},
      {.Name = "kubelet", .Version = opts.KubeVersion, .UseDefaultOldDpkgFlags = true},
  };
  if (opts.NeedUpdateVQPackages) {
    packages.push_back({.Name = "vq-node-adm", .UseDefaultOldDpkgFlags = true});
    packages.push_back({.Name = "vq-node-health", .UseDefaultOldDpkgFlags = true});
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
