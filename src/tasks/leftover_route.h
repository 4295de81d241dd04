// The pre-setup network that an install left open when the daemon was killed or the
// node lost power mid-way, closed at the daemon's next start before it serves.
//
//   tasks::CloseLeftoverRoute(log, host);  // at start-up, once the logger exists
//
// The install's record in the state directory says that a route may be open.
// Without it nothing runs: route_localnet may then belong to someone else (kube-proxy).
#pragma once

#include "host/host_env.h"
#include "log/logger.h"

namespace vq::tasks {

// With the record: a warning, every chain of the daemon deleted, route_localnet
// off, and the record removed once all went through (a failure is logged, and the
// record stays for the next start). Without it: nothing at all.
void CloseLeftoverRoute(const log::Logger& log, const host::HostEnv& host);

}  // namespace vq::tasks
