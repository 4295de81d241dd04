// Installing packages at pinned versions, with their unholds, attempts and holds.
#include <string>
#include <vector>

#include "packages/apt.h"
#include "packages/internal/dpkg_recovery.h"
#include "packages/internal/lock_check.h"

namespace vq::packages {
namespace {

// Nobody is there to answer a prompt, hence -y. Without --allow-downgrades apt-get would refuse a
// pinned version older than the installed one.
constexpr std::string_view kInstallArgs[] = {"install", "-y", "--allow-downgrades"};

}  // namespace

const Error errEmptyAptMsg = Error::New("got empty error");

Error Apt::InstallPackage(const PackageOpts& pkg) const {
  host::Command cmd{"apt-get", {}};
  cmd.args.reserve(std::size(kInstallArgs) + kKeepConfigAptOptions.size() + 1);
  cmd.args.assign(std::begin(kInstallArgs), std::end(kInstallArgs));
  if (pkg.UseDefaultOldDpkgFlags) {
    cmd.args.insert(cmd.args.end(), kKeepConfigAptOptions.begin(), kKeepConfigAptOptions.end());
  }
  // The trailing asterisk lets apt take the pinned version as a pattern.
  cmd.args.push_back(pkg.Version.empty() ? pkg.Name : pkg.Name + "=" + pkg.Version + "*");
  return env.runner.Execute(cmd);
}

Error Apt::InstallWithAttempts(const log::Logger& log, const PackageOpts& pkg,
                               const std::string& label) const {
  Error last;
  DpkgRecovery recovery;
  for (std::int64_t attempt = 1; attempt <= PackageInstallAttempts; ++attempt) {
    Result<bool> locked = CheckLockFile(log, kLockFiles, env.runner);
    if (!locked.ok()) {
      return locked.error();
    }
    if (*locked) {
      log.Info("lock file is locked", log::Int("attempt", attempt));
      env.pause(PackageInstallTimeout);
      continue;
    }
    Error err = InstallPackage(pkg);
    if (err.ok()) {
      return {};
    }
    last = err;
    log.Error("failed to install package", log::String("pkg", label), log::NamedError(err),
              log::Int("attempt", attempt));
    RecoverIfBroken(log, env, err, recovery);
    env.pause(PackageInstallTimeout);
  }
  if (last.ok()) {
    last = errEmptyAptMsg;
  }
  std::string msg = "failed to install package " + label + " after " +
                    std::to_string(PackageInstallAttempts) + " attempts, last error " +
                    last.Message();
  log.Error(msg);
  return Error::New(std::move(msg));
}

// A failed refresh returns before any package is unheld, so there is nothing to hold again on that
// path.
Error Apt::InstallPackages(const log::Logger& log, const std::vector<PackageOpts>& packages) const {
  if (Error err = UpdatePackages(log); !err.ok()) {
    return err;
  }

  // Every package reached is held again when the call ends, whatever the outcome,
  // the last one first.
  std::vector<const std::string*> pending_holds;
  // The pointers refer to names inside the caller's vector, which stays unchanged during the call.
  pending_holds.reserve(packages.size());
  Error result;
  for (const PackageOpts& pkg : packages) {
    std::string label = pkg.Name + "=" + pkg.Version;
    log.Info("install package", log::String("pkg", label));

    if (CheckPackageInstalled(log, pkg.Name)) {
      log.Info("unhold package", log::String("pkg", pkg.Name));
      if (Error err = UnholdPackage(log, pkg.Name); !err.ok()) {
        log.Error("failed to unhold package", log::String("pkg", pkg.Name), log::NamedError(err));
        result = Error::WrapText(
            "failed to mark package " + pkg.Name + " as unhold: " + err.Message(), err);
        // Leaving the loop instead of returning lets the holds below run for the earlier packages.
        // This one is not in pending_holds yet.
        break;
      }
    }
    // Recorded before the install, so that a package whose install fails is held too.
    pending_holds.push_back(&pkg.Name);

    if (Error err = InstallWithAttempts(log, pkg, label); !err.ok()) {
      result = err;
      break;
    }
  }

  for (auto it = pending_holds.rbegin(); it != pending_holds.rend(); ++it) {
    const std::string& name = **it;
    log.Info("hold package", log::String("pkg", name));
    // A failed hold is logged and leaves result as it is, and the remaining packages still get
    // their holds.
    if (Error err = HoldPackage(log, name); !err.ok()) {
      log.Error("failed to hold package", log::String("pkg", name), log::NamedError(err));
    }
  }
  return result;
}

}  // namespace vq::packages
