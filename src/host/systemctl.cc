#include "host/systemctl.h"

#include <array>
#include <string>
#include <string_view>

namespace vq::host {
namespace {

constexpr std::array<std::string_view, 3> kNodeServices = {
    "containerd.service",
    "haproxy.service",
    "kubelet.service",
};
constexpr std::string_view kReloadFailed = "failed to reload systemd configuration";

Error DaemonReload(CommandRunner& runner) {
  return runner.Execute(Command{"systemctl", {"daemon-reload"}});
}

Error EnableService(CommandRunner& runner, std::string_view unit) {
  return runner.Execute(Command{"systemctl", {"enable", std::string(unit)}});
}

Error RestartService(CommandRunner& runner, std::string_view unit) {
  return runner.Execute(Command{"systemctl", {"restart", std::string(unit)}});
}

Error Reload(const log::Logger& log, CommandRunner& runner) {
  log.Info("reload systemd configuration");
  if (Error err = DaemonReload(runner); !err.ok()) {
    log.Error(kReloadFailed);
    return Error::Wrap(kReloadFailed, err);
  }
  return {};
}

// "<what> <unit>: <cause>", with "<what> <unit>" logged on its own.
Error UnitFailure(const log::Logger& log, std::string_view what, std::string_view unit,
                  const Error& cause) {
  std::string text;
  text.reserve(what.size() + 1 + unit.size());
  text.append(what).append(" ").append(unit);
  log.Error(text);
  return Error::Wrap(text, cause);
}

Error Restart(const log::Logger& log, CommandRunner& runner, std::string_view unit) {
  log.Info("restart service", log::String("svc", std::string(unit)));
  if (Error err = RestartService(runner, unit); !err.ok()) {
    return UnitFailure(log, "failed to restart", unit, err);
  }
  return {};
}

Error ReloadAndRestart(const log::Logger& log, CommandRunner& runner, std::string_view unit) {
  if (Error err = Reload(log, runner); !err.ok()) {
    return err;
  }
  return Restart(log, runner, unit);
}

}  // namespace

Error StartServices(const log::Logger& log, CommandRunner& runner) {
  if (Error err = Reload(log, runner); !err.ok()) {
    return err;
  }
  log.Info("enable and restart services");
  for (std::string_view unit : kNodeServices) {
    log.Info("enable service", log::String("svc", std::string(unit)));
    if (Error err = EnableService(runner, unit); !err.ok()) {
      return UnitFailure(log, "failed to enable", unit, err);
    }
    if (Error err = Restart(log, runner, unit); !err.ok()) {
      return err;
    }
  }
  return {};
}

Error RestartKubelet(const log::Logger& log, CommandRunner& runner) {
  return ReloadAndRestart(log, runner, "kubelet.service");
}

Error RestartRsyslog(const log::Logger& log, CommandRunner& runner) {
  return ReloadAndRestart(log, runner, "rsyslog.service");
}

}  // namespace vq::host
