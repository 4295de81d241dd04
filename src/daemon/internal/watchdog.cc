#include "daemon/internal/watchdog.h"

#include <algorithm>
#include <utility>

namespace vq::daemon {

Watchdog::Watchdog(const log::Logger& log, const host::HostEnv& host, HealthCheck answers)
    : log_(log), host_(host), answers_(std::move(answers)) {
  const auto watchdog =
      std::chrono::duration_cast<std::chrono::milliseconds>(host_.service_manager.watchdog());
  if (watchdog <= std::chrono::milliseconds::zero()) {
    return;
  }
  every_ = std::max(watchdog / 2, std::chrono::milliseconds(1));
  check_deadline_ =
      std::clamp(every_ / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(5000));
  next_ = host_.monotonic() + every_;
}

void Watchdog::OnDue() {
  const bool answers = answers_(check_deadline_);
  if (answers) {
    host_.service_manager.notify("WATCHDOG=1");
  } else {
    log_.Warn("no watchdog ping: the server did not answer its own health check");
  }
  next_ = host_.monotonic() + (answers ? every_ : check_deadline_);
}

}  // namespace vq::daemon
