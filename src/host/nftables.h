// The temporary route for the package manager on a fresh node: nftables NAT chains
// in table ip nat that send the node's own connections to port 3128 (apt's proxy)
// to a control-plane address and masquerade their source on the way out.
//
//   if (Error err = host::ApplyProxyRules(log, "192.0.2.10", env.runner); !err.ok()) { ... }
//   ... install packages ...
//   if (Error err = host::DeleteProxyRules(log, env.runner); !err.ok()) { ... }
//
// Errors are nft's (or sh's) standard error text, unchanged. Nothing is rolled
// back: chains and rules made before a failing step stay in the kernel.
#pragma once

#include <string_view>

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::host {

// Adds table ip nat, the chains apt-proxy-out and apt-proxy-post and their rules;
// `address` becomes the DNAT destination as one nft argument; anything but a
// dotted IPv4 address fails at the OUTPUT rules step without running nft.
Error ApplyProxyRules(const log::Logger& log, std::string_view address, CommandRunner& runner);

// Deletes apt-proxy-out, then apt-proxy-post; the table stays.
Error DeleteProxyRules(const log::Logger& log, CommandRunner& runner);

}  // namespace vq::host
