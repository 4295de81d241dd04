// The kernel switch net.ipv4.conf.all.route_localnet, set with sysctl -w. It is on
// while the package manager's proxy route (nftables.h) is in place.
//
// Errors are sysctl's standard error text, unchanged; a failure is logged at info
// level only, the caller decides how much it matters.
#pragma once

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::host {

// net.ipv4.conf.all.route_localnet=1
Error EnableLocalNet(const log::Logger& log, CommandRunner& runner);

// net.ipv4.conf.all.route_localnet=0
Error DisableLocalNet(const log::Logger& log, CommandRunner& runner);

}  // namespace vq::host
