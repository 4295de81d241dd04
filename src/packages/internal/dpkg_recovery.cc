/*
 * Recognises a broken dpkg state by the text of a failed command's error and runs two repair
 * commands for it. The caller's DpkgRecovery carries the one-time flag from attempt to attempt, so
 * it must outlive the loop's single rounds.
 */
#include "packages/internal/dpkg_recovery.h"

#include <array>
#include <string>
#include <string_view>

namespace vq::packages {
namespace {

// apt's words for a dpkg state that only a repair gets past.
constexpr std::array<std::string_view, 3> kBrokenStateComplaints = {
    "dpkg was interrupted",
    "needs to be reinstalled",
    "Unmet dependencies",
};

void RunRepair(const log::Logger& log, host::CommandRunner& runner, std::string_view shown,
               const host::Command& cmd) {
  Result<std::string> out = runner.ExecuteGetStdout(cmd);
  if (out.ok()) {
    log.Info("dpkg state repair step done", log::String("command", std::string(shown)),
             log::String("output", *out));
  } else {
    log.Error("dpkg state repair step failed", log::String("command", std::string(shown)),
              log::NamedError(out.error()));
  }
}

}  // namespace

// The search is case-sensitive and finds a complaint anywhere in the message, so text wrapped
// around it does no harm.
bool BrokenDpkgState(const Error& err) {
  const std::string& message = err.Message();
  for (std::string_view complaint : kBrokenStateComplaints) {
    if (message.find(complaint) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void RecoverIfBroken(const log::Logger& log, host::CommandRunner& runner, const Error& err,
                     DpkgRecovery& recovery) {
  if (recovery.done || !BrokenDpkgState(err)) {
    return;
  }
  // Set before the commands run, so a repair that fails is not tried again by the same loop.
  recovery.done = true;
  log.Warn("dpkg state is broken, repairing it", log::NamedError(err));
  // Configuring the unpacked packages comes first, then apt-get mends dependencies. The second
  // step runs even if the first failed.
  RunRepair(log, runner, "dpkg --configure -a", {"dpkg", {"--configure", "-a"}});
  RunRepair(log, runner, "apt-get install -f -y", {"apt-get", {"install", "-f", "-y"}});
}

}  // namespace vq::packages
