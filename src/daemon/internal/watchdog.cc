#include "daemon/internal/watchdog.h"

#include <algorithm>
#include <utility>

namespace vq::daemon {

Watchdog::Watchdog(const log::Logger& log, const host::HostEnv& host, WatchdogChecks checks)
    : log_(log), host_(host), checks_(std::move(checks)) {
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
  const bool answers = checks_.answers(check_deadline_);
  if (answers) {
    host_.service_manager.notify("WATCHDOG=1");
  } else {
    log_.Warn("no watchdog ping: the server did not answer its own health check");
  }
  const bool accepts = checks_.accepts(check_deadline_);
  refused_in_a_row_ = accepts ? 0 : refused_in_a_row_ + 1;
  if (refused_in_a_row_ == kStarvedAfterChecks) {
    log_.Error("the listener no longer accepts connections");
    checks_.on_starved();
  }
  next_ = host_.monotonic() + (answers && accepts ? every_ : check_deadline_);
}

}  // namespace vq::daemon
