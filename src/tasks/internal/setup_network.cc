/*
 * Sets up and takes down the temporary package route, in both directions handling the nftables
 * rules first and the network setting second.
 */
#include "tasks/internal/setup_network.h"

#include "host/nftables.h"
#include "host/sysctl.h"

namespace vq::tasks {

Error ConfigureSetupNetwork(const log::Logger& log, std::string_view master_ip,
                            host::CommandRunner& runner) {
  log.Info("add nftables rules");
  if (Error err = host::ApplyProxyRules(log, master_ip, runner); !err.ok()) {
    return err;
  }
  log.Info("reconfigure network configuration");
  return host::EnableLocalNet(log, runner);
}

Error DeleteSetupNetworkConfiguration(const log::Logger& log, host::CommandRunner& runner) {
  log.Info("delete nftables rules");
  // A failure here returns before DisableLocalNet, so the network setting then stays as it was.
  if (Error err = host::DeleteProxyRules(log, runner); !err.ok()) {
    return err;
  }
  log.Info("reconfigure network configuration");
  return host::DisableLocalNet(log, runner);
}

}  // namespace vq::tasks
