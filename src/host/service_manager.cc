#include "host/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vq::host {

void NotifyServiceManager(std::string_view state) {
  // Without NOTIFY_SOCKET it returns 0 at once; the environment stays set, so the
  // later messages go out too.
  (void)sd_notify(0, std::string(state).c_str());
}

std::chrono::microseconds ServiceManagerWatchdog() {
  // A watchdog with nobody to ping would only cost wake-ups.
  if (std::getenv("NOTIFY_SOCKET") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    return std::chrono::microseconds::zero();
  }
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) {
    return std::chrono::microseconds::zero();
  }
  return std::chrono::microseconds(usec);
}

}  // namespace vq::host
