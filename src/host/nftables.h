// The temporary route for the package manager on a fresh node: nftables NAT chains
// in table ip nat that send the node's own connections to port 3128 (apt's proxy)
// to a control-plane address and masquerade their source on the way out, and a
// guard chain that keeps other hosts off the node's loopback addresses while
// route_localnet is on.
//
//   host::ProxyChains made;
//   if (Error err = host::ApplyProxyRules(log, "192.0.2.10", env.runner, made); !err.ok()) { ... }
//   if (Error err = host::AddLocalnetGuard(log, env.runner, made); !err.ok()) { ... }
//   ... route_localnet on, install packages, route_localnet off ...
//   if (made.output) { Error err = host::DeleteProxyChain(log, env.runner, ProxyChain::kOutput); }
//
// Errors are nft's (or sh's) standard error text, unchanged. Nothing is rolled
// back here: `made` tells the caller which chains a failing step left behind.
#pragma once

#include <string_view>

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::host {

// The daemon's chains in table ip nat: apt-proxy-out, apt-proxy-post, apt-proxy-guard.
enum class ProxyChain { kOutput, kPostrouting, kGuard };

// The chains that the daemon has added: each is set once its chain command went
// through, whether or not its rule followed.
struct ProxyChains {
  bool output = false;
  bool postrouting = false;
  bool guard = false;

  bool operator==(const ProxyChains&) const = default;
};

// Adds table ip nat, the chains apt-proxy-out and apt-proxy-post and their rules;
// `address` becomes the DNAT destination as one nft argument; anything but a
// dotted IPv4 address fails at the OUTPUT rules step without running nft.
Error ApplyProxyRules(const log::Logger& log, std::string_view address, CommandRunner& runner,
                      ProxyChains& made);

// Adds the chain apt-proxy-guard (filter, prerouting, priority -300, before any NAT)
// and its rule, which drops packets for 127.0.0.0/8 that arrive on any interface but
// lo. With route_localnet on, the kernel would otherwise accept them from any host
// on the node's networks, and with them connections to the daemon's loopback port.
Error AddLocalnetGuard(const log::Logger& log, CommandRunner& runner, ProxyChains& made);

// Which of the daemon's chains table ip nat holds now (nft list table ip nat).
// Fails with nft's complaint, also when there is no such table.
Result<ProxyChains> ListProxyChains(CommandRunner& runner);

// Deletes one chain with its rules; the table stays.
Error DeleteProxyChain(const log::Logger& log, CommandRunner& runner, ProxyChain chain);

}  // namespace vq::host
