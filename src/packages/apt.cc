#include "packages/apt.h"

#include <limits>

#include "packages/internal/attempts.h"

namespace vq::packages {
namespace {

// Whole seconds as a duration, saturated rather than wrapped for absurd values.
std::chrono::nanoseconds SecondsToDuration(std::int64_t sec) {
  // The division gives 9223372036 seconds; one second more would be 9223372037000000000 ns, above
  // the 64-bit limit of 9223372036854775807.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (sec > kMax) {
    return std::chrono::nanoseconds::max();
  }
  if (sec < -kMax) {
    return std::chrono::nanoseconds::min();
  }
  return std::chrono::seconds(sec);
}

}  // namespace

Apt NewAptManager(const config::PackageMgrConfig& opts, const host::HostEnv& env) {
  return Apt{
      .PackageUpdateAttempts = opts.PackageUpdateAttempts,
      .DistUpgradeAttempts = opts.DistUpgradeAttempts,
      .DistUpgradeInterval = SecondsToDuration(opts.DistUpgradeIntervalSec),
      .PackageInstallAttempts = opts.InstallAttempts,
      .PackageInstallTimeout = SecondsToDuration(opts.InstallTimeoutSec),
      .env = env,
  };
}

Error Apt::GuardedAttempts(const log::Logger& log, std::int64_t attempts, std::string_view action,
                           host::Command cmd) const {
  if (Error err = StopUnattendedUpgrade(log); !err.ok()) {
    // Only logged: the command is still tried when the stop fails.
    log.Error("failed to stop unattended upgrade", log::NamedError(err));
  }
  // The lambda returns a fresh copy of the command at each call, so one attempt cannot use it up
  // for the next.
  return MakeSeveralAttempts(
      log, *this, attempts, [&cmd] { return cmd; }, action);
}

Error Apt::UpdatePackages(const log::Logger& log) const {
  return GuardedAttempts(log, PackageUpdateAttempts, "update", {"apt-get", {"update"}});
}

Error Apt::HoldPackage(const log::Logger& log, const std::string& name) const {
  // Holding and unholding have no count of their own and share the install one.
  return GuardedAttempts(log, PackageInstallAttempts, "hold", {"apt-mark", {"hold", name}});
}

Error Apt::UnholdPackage(const log::Logger& log, const std::string& name) const {
  return GuardedAttempts(log, PackageInstallAttempts, "unhold", {"apt-mark", {"unhold", name}});
}

bool Apt::CheckPackageInstalled(const log::Logger& log, const std::string& name) const {
  Result<std::string> out = env.runner.ExecuteGetStdout({"dpkg", {"-l", name}});
  // A failed command is logged and answers false, so the caller cannot tell it from an absent
  // package.
  if (!out.ok()) {
    log.Warn("command execution finished with err", log::NamedError(out.error()));
    return false;
  }
  return !out->empty();
}

}  // namespace vq::packages
