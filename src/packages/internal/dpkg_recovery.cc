#include "packages/internal/dpkg_recovery.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "packages/internal/dpkg_output.h"

namespace vq::packages {
namespace {

// apt's words for a dpkg state that only a repair gets past.
constexpr std::array<std::string_view, 3> kBrokenStateComplaints = {
    "dpkg was interrupted",
    "needs to be reinstalled",
    "Unmet dependencies",
};

// dpkg --audit's headings for packages that a configure run must finish: what an
// earlier run stopped at a conffile prompt or cut short leaves behind, and what
// apt does not complain about by itself.
constexpr std::array<std::string_view, 2> kUnconfiguredHeadings = {
    "unpacked but not yet configured",
    "only half configured",
};

bool FindsUnconfigured(const log::Logger& log, host::CommandRunner& runner) {
  Result<std::string> out = runner.ExecuteGetStdout({"dpkg", {"--audit"}});
  if (!out.ok()) {
    // A dpkg that exits non-zero for what it found says nothing more useful here;
    // a repair too many costs one configure run.
    log.Warn("dpkg audit failed", log::NamedError(out.error()));
    return true;
  }
  for (std::string_view heading : kUnconfiguredHeadings) {
    if (out->find(heading) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void RunRepair(const log::Logger& log, host::CommandRunner& runner, const host::Command& cmd) {
  std::string shown = cmd.program;
  for (const std::string& arg : cmd.args) {
    shown += ' ';
    shown += arg;
  }
  Result<std::string> out = runner.ExecuteGetStdout(cmd);
  if (out.ok()) {
    log.Info("dpkg state repair step done", log::String("command", shown),
             log::String("output", *out));
  } else {
    log.Error("dpkg state repair step failed", log::String("command", shown),
              log::NamedError(out.error()));
  }
}

void LogDpkgSaid(const log::Logger& log, const host::HostEnv& env, const Error& err) {
  std::vector<std::string> said = DpkgSaid(env, err);
  if (said.empty()) {
    return;
  }
  std::string lines;
  for (const std::string& line : said) {
    if (!lines.empty()) {
      lines += '\n';
    }
    lines += line;
  }
  log.Warn("package tool said", log::String("lines", lines));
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

void RecoverIfBroken(const log::Logger& log, const host::HostEnv& env, const Error& err,
                     DpkgRecovery& recovery) {
  LogDpkgSaid(log, env, err);
  if (recovery.done || !(BrokenDpkgState(err) || FindsUnconfigured(log, env.runner))) {
    return;
  }
  recovery.done = true;
  log.Warn("dpkg state is broken, repairing it", log::NamedError(err));
  // The node's configuration files stay as they are, as in every install.
  RunRepair(log, env.runner, {"dpkg", {"--force-confdef", "--force-confold", "--configure", "-a"}});
  host::Command fix{"apt-get", {"install", "-f", "-y"}};
  fix.args.insert(fix.args.end(), kKeepConfigAptOptions.begin(), kKeepConfigAptOptions.end());
  RunRepair(log, env.runner, fix);
}

}  // namespace vq::packages
