/*
 * Both entry points go through one helper that logs a line, runs sysctl and hands a failure back
 * unwrapped; they differ only in the logged line and the value assigned.
 */
#include "host/sysctl.h"

#include <string>
#include <string_view>

namespace vq::host {
namespace {

Error WriteVars(CommandRunner& runner, std::string_view assignment) {
  // With -w the value changes in the running kernel only; no configuration file is written, so a
  // reboot drops it.
  return runner.Execute(Command{"sysctl", {"-w", std::string(assignment)}});
}

Error SetRouteLocalnet(const log::Logger& log, CommandRunner& runner, log::Msg first_line,
                       std::string_view assignment) {
  log.Info(first_line);
  if (Error err = WriteVars(runner, assignment); !err.ok()) {
    log.Info("failed to write sysctl variables", log::NamedError(err));
    return err;
  }
  return {};
}

}  // namespace

Error EnableLocalNet(const log::Logger& log, CommandRunner& runner) {
  return SetRouteLocalnet(log, runner, "trying to reconfigure kernel params",
                          "net.ipv4.conf.all.route_localnet=1");
}

Error DisableLocalNet(const log::Logger& log, CommandRunner& runner) {
  return SetRouteLocalnet(log, runner, "trying to reconfigure network",
                          "net.ipv4.conf.all.route_localnet=0");
}

}  // namespace vq::host
