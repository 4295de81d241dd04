// The pre-setup network of a fresh node: the package manager's proxy route through
// a control-plane address (host/nftables.h) with route_localnet switched on
// (host/sysctl.h), and its removal once the packages are in.
//
//   if (Error err = ConfigureSetupNetwork(log, "192.0.2.10", env.host.runner); !err.ok()) { ... }
//   ... install packages, write files ...
//   if (Error err = DeleteSetupNetworkConfiguration(log, env.host.runner); !err.ok()) { ... }
//
// Errors are the callee's, unchanged; the first failing step ends the operation.
#pragma once

#include <string_view>

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::tasks {

// Proxy rules to `master_ip`, then route_localnet on.
Error ConfigureSetupNetwork(const log::Logger& log, std::string_view master_ip,
                            host::CommandRunner& runner);

// Proxy rules removed, then route_localnet off.
Error DeleteSetupNetworkConfiguration(const log::Logger& log, host::CommandRunner& runner);

}  // namespace vq::tasks
