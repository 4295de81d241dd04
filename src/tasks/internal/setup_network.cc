#include "tasks/internal/setup_network.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/state_file.h"
#include "host/sysctl.h"
#include "util/os_error.h"

namespace vq::tasks {
namespace {

Error WriteRecord(const host::HostEnv& host, std::string_view master_ip) {
  const std::string text =
      "vq-node-adm opened the pre-setup network (nftables chains apt-proxy-out, apt-proxy-post "
      "and apt-proxy-guard in table ip nat, net.ipv4.conf.all.route_localnet=1) to " +
      std::string(master_ip) + " and closes it at its next start\n";
  return files::WriteStateFile(host, kSetupNetworkRecordPath, text);
}

Error RemoveRecord(const host::HostEnv& host) {
  if (::unlink(host.Under(kSetupNetworkRecordPath).c_str()) != 0 && errno != ENOENT) {
    return OsError("remove", kSetupNetworkRecordPath, errno);
  }
  return {};
}

}  // namespace

Error ConfigureSetupNetwork(const log::Logger& log, std::string_view master_ip,
                            const host::HostEnv& host, SetupNetwork& open) {
  log.Info("add nftables rules");
  if (Error err = WriteRecord(host, master_ip); !err.ok()) {
    log.Error("failed to record the pre-setup network", log::NamedError(err));
    return err;
  }
  open.recorded = true;
  if (Error err = host::ApplyProxyRules(log, master_ip, host.runner, open.chains); !err.ok()) {
    return err;
  }
  if (Error err = host::AddLocalnetGuard(log, host.runner, open.chains); !err.ok()) {
    return err;
  }
  log.Info("reconfigure network configuration");
  open.localnet = true;
  return host::EnableLocalNet(log, host.runner);
}

Error DeleteSetupNetworkConfiguration(const log::Logger& log, const host::HostEnv& host,
                                      SetupNetwork& open) {
  Error first;
  auto keep = [&first](Error err) {
    if (first.ok()) {
      first = std::move(err);
    }
  };
  log.Info("delete nftables rules");
  if (open.chains.output) {
    keep(host::DeleteProxyChain(log, host.runner, host::ProxyChain::kOutput));
  }
  if (open.chains.postrouting) {
    keep(host::DeleteProxyChain(log, host.runner, host::ProxyChain::kPostrouting));
  }
  bool localnet_off = true;
  if (open.localnet) {
    log.Info("reconfigure network configuration");
    if (Error err = host::DisableLocalNet(log, host.runner); !err.ok()) {
      // Without the guard, any host on the node's networks could reach its loopback
      // addresses again.
      log.Error("route_localnet stays on: the guard chain is kept", log::NamedError(err));
      localnet_off = false;
      keep(err);
    }
  }
  if (open.chains.guard && localnet_off) {
    keep(host::DeleteProxyChain(log, host.runner, host::ProxyChain::kGuard));
  }
  if (open.recorded && first.ok()) {
    if (Error err = RemoveRecord(host); !err.ok()) {
      // The route is closed; the next start only closes it once more.
      log.Error("failed to remove the pre-setup network record", log::NamedError(err));
    }
  }
  open = {};
  return first;
}

}  // namespace vq::tasks
