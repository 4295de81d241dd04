#include "tasks/leftover_route.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tasks/internal/setup_network.h"
#include "util/os_error.h"

namespace vq::tasks {

void CloseLeftoverRoute(const log::Logger& log, const host::HostEnv& host) {
  struct stat st {};
  if (::lstat(host.Under(kSetupNetworkRecordPath).c_str(), &st) != 0) {
    if (errno != ENOENT) {
      log.Warn("cannot tell whether an install left the pre-setup network open",
               log::NamedError(OsError("stat", kSetupNetworkRecordPath, errno)));
    }
    return;
  }
  log.Warn("closing the pre-setup network that an interrupted install left open", "record",
           std::string(kSetupNetworkRecordPath));
  // How far the install got is not known: the chains are those that are there (none
  // after a power cut, or without the table), and route_localnet goes off in any case.
  SetupNetwork open{.recorded = true, .chains = {}, .localnet = true};
  if (Result<host::ProxyChains> chains = host::ListProxyChains(host.runner); chains.ok()) {
    open.chains = *chains;
  } else {
    log.Info("no chains of the pre-setup network listed", log::NamedError(chains.error()));
  }
  if (Error err = DeleteSetupNetworkConfiguration(log, host, open); !err.ok()) {
    log.Error("the pre-setup network is not closed completely; the next start tries again",
              log::NamedError(err));
  }
}

}  // namespace vq::tasks
