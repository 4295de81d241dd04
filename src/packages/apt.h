// The apt package manager: pinned installs with apt-get, holds with apt-mark, the
// package-list refresh, and whether dpkg knows a package. Every package-tool run is
// preceded by a lock-file check (lslocks) and, for refresh, hold and unhold, by
// stopping a running unattended upgrade; every action gets a number of attempts
// with pauses between them, and mends dpkg's state once when a run finds it broken
// (dpkg_recovery.h).
//
//   Apt apt = NewAptManager({.InstallAttempts = 3, .InstallTimeoutSec = 5,
//                            .PackageUpdateAttempts = 3},
//                           env);
//   Error err = apt.InstallPackages(log, {{.Name = "kubelet", .Version = "1.31.2"}});
//
// InstallPackages unholds each package that dpkg already knows, installs it, and
// holds every package it got to when it returns, whatever the outcome. Every host
// program runs through the HostEnv's runner, every pause through its pause, and
// the unattended upgrade's pid file is looked up under its root.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::packages {

// One package to install.
struct PackageOpts {
  std::string Name{};
  std::string Version{};                // pinned as "Name=Version*"; empty: the newest version
  bool UseDefaultOldDpkgFlags = false;  // keep existing configuration files
};

// "got empty error": every install attempt of a package found a lock file in use.
extern const Error errEmptyAptMsg;

struct Apt {
  std::int64_t PackageUpdateAttempts = 0;
  std::int64_t DistUpgradeAttempts = 0;               // carried only
  std::chrono::nanoseconds DistUpgradeInterval{0};    // carried only
  std::int64_t PackageInstallAttempts = 0;            // also holds and unholds
  std::chrono::nanoseconds PackageInstallTimeout{0};  // pause after a lock or a failure
  const host::HostEnv& env;

  // Refresh, then per package: unhold if known, install with its attempts; holds
  // every package reached, last first, when it returns.
  Error InstallPackages(const log::Logger& log, const std::vector<PackageOpts>& packages) const;
  // apt-get update with PackageUpdateAttempts attempts.
  Error UpdatePackages(const log::Logger& log) const;
  // apt-mark hold / unhold with PackageInstallAttempts attempts.
  Error HoldPackage(const log::Logger& log, const std::string& name) const;
  Error UnholdPackage(const log::Logger& log, const std::string& name) const;
  // True when dpkg -l lists the package in any state.
  bool CheckPackageInstalled(const log::Logger& log, const std::string& name) const;

 private:
  Error InstallPackage(const PackageOpts& pkg) const;
  Error InstallWithAttempts(const log::Logger& log, const PackageOpts& pkg,
                            const std::string& label) const;
  Error StopUnattendedUpgrade(const log::Logger& log) const;
  // Stops an unattended upgrade (a failure is only logged), then runs `cmd` with
  // `attempts` attempts.
  Error GuardedAttempts(const log::Logger& log, std::int64_t attempts, std::string_view action,
                        host::Command cmd) const;
};

// Copies the counts and turns the seconds into durations; no defaults, no checks.
// The manager keeps a reference to `env`, which must outlive it.
Apt NewAptManager(const config::PackageMgrConfig& opts, const host::HostEnv& env);

}  // namespace vq::packages
