// The daemon's life: listen on the configured address, serve the health and task
// services, and stop on SIGINT or SIGTERM, giving running calls 30 seconds. It
// also stops once its own program file has been replaced, as an upgrade of the
// daemon's package does, and no task is running, so that the caller starts the
// new version in the same process; it stops the same way, for the same restart,
// once its listener no longer accepts connections (internal/watchdog.h). It tells
// the service manager of its readiness, its running tasks, its stop or its
// hand-over to the new version ("RELOADING=1": the new version's "READY=1" ends
// it), and pings the watchdog while it answers.
//
//   std::string program;
//   Error err = daemon::Run(log, host, tls, &cfg, &program);
//   if (err.Is(daemon::errNewVersionInstalled)) { /* execve program */ }
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "pki/tls_material.h"
#include "util/error.h"

namespace vq::daemon {

// The daemon stopped for a new version of its program file.
inline const Error errNewVersionInstalled = Error::New("a new version of vq-node-adm is installed");

// Returns only once the server no longer serves and its descriptors are closed:
// an empty error after a stop by signal (graceful or forced, also when the signal
// comes while stopping for a new version), errNewVersionInstalled after a stop
// for a new version or for a listener that no longer accepts, with `new_program`,
// if given, set to the program file's path,
// errGlobalConfig without a configuration (`cfg` null), or
// "error starting GRPC server: CAUSE" when listening or serving failed. The task
// handlers reach the machine through `host`; calls that a forced stop leaves
// running still use it, so it must live until the process ends. With `tls` the
// server speaks TLS only (LoadTLSMaterial checks it beforehand); without it, plain
// text. With `tls` it also reloads the TLS files when they change and warns of
// certificates near or past their end (internal/tls_watch.h).
Error Run(const log::Logger& log, const host::HostEnv& host,
          const std::optional<pki::TLSMaterial>& tls, const config::AppConfig* cfg,
          std::string* new_program = nullptr);

}  // namespace vq::daemon
