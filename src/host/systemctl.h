// Service control through systemctl: make systemd re-read its unit files, then
// enable and restart the node's services.
//
//   // containerd, haproxy, kubelet
//   if (Error err = host::StartServices(log, env.runner); !err.ok()) { ... }
//
// Failures read "failed to restart kubelet.service: <systemctl's standard error>".
// Each operation logs its steps through the given logger; tests pass a fake runner.
#pragma once

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::host {

// daemon-reload, then enable and restart containerd.service, haproxy.service and
// kubelet.service, one unit after the other. Stops at the first failure.
Error StartServices(const log::Logger& log, CommandRunner& runner);

// daemon-reload, then restart kubelet.service (it is not enabled).
Error RestartKubelet(const log::Logger& log, CommandRunner& runner);

// daemon-reload, then restart rsyslog.service (it is not enabled).
Error RestartRsyslog(const log::Logger& log, CommandRunner& runner);

}  // namespace vq::host
