// The pre-setup network of a fresh node: the package manager's proxy route through
// a control-plane address (host/nftables.h) with route_localnet switched on
// (host/sysctl.h) behind a guard that keeps other hosts off the loopback
// addresses, and its removal once the packages are in.
//
//   SetupNetwork open;
//   Error err = ConfigureSetupNetwork(log, "192.0.2.10", env.host, open);
//   ... install packages, write files ...
//   err = DeleteSetupNetworkConfiguration(log, env.host, open);  // also after a failure
//
// `open` follows what is in place, so that every way out of an install closes what
// it opened, however far the opening got. A record in the daemon's state directory
// says the same on the node: written before the first rule and removed once the
// route is closed, it lets the next start close a route that a killed daemon left
// open (tasks/leftover_route.h).
#pragma once

#include <string_view>

#include "host/host_env.h"
#include "host/nftables.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::tasks {

inline constexpr std::string_view kSetupNetworkRecordPath =
    "/var/lib/vq-node-adm/pre-setup-network";

// What of the pre-setup network is in place, as far as this daemon made it.
struct SetupNetwork {
  bool recorded = false;  // the record is on the node
  host::ProxyChains chains;
  bool localnet = false;  // route_localnet=1 was run, whatever it answered
};

// The record, then the proxy rules to `master_ip`, the guard and route_localnet on.
// The first failure ends it; `open` then tells what stays.
Error ConfigureSetupNetwork(const log::Logger& log, std::string_view master_ip,
                            const host::HostEnv& host, SetupNetwork& open);

// Closes what `open` holds: the proxy chains, route_localnet off, and then, only
// once route_localnet is off, the guard chain. Every step runs; a failure is logged
// and passed over, and the first one returned. The record is removed once all went
// through; otherwise it stays for the next start. `open` is empty afterwards.
Error DeleteSetupNetworkConfiguration(const log::Logger& log, const host::HostEnv& host,
                                      SetupNetwork& open);

}  // namespace vq::tasks
