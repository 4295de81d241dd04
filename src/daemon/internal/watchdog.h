// Pings the service manager's watchdog while the server answers its own health
// check, on the main loop's timer: a watchdog thread of its own would cost a
// thread. It is pinged at half the watchdog's time; a check that fails is tried
// again soon, still within that time. Without a watchdog it is never due.
//
//   Watchdog watchdog(log, host, [this](std::chrono::milliseconds deadline) {
//     return server::ServerAnswers(*server_, deadline);
//   });
//   EventLoop loop(host.monotonic, {}, {{.due = ...Due, .on_due = ...OnDue}});
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "host/host_env.h"
#include "log/logger.h"

namespace vq::daemon {

// True when the server answers within the deadline.
using HealthCheck = std::function<bool(std::chrono::milliseconds deadline)>;

class Watchdog {
 public:
  // The first ping is due half the watchdog's time from now.
  Watchdog(const log::Logger& log, const host::HostEnv& host, HealthCheck answers);

  // The next ping's time on the host's monotonic clock; nothing without a watchdog.
  std::optional<std::chrono::steady_clock::time_point> Due() const { return next_; }
  // Checks the server and pings when it answers; warns when it does not.
  void OnDue();

 private:
  log::Logger log_;
  const host::HostEnv& host_;
  HealthCheck answers_;
  std::chrono::milliseconds every_{0};
  std::chrono::milliseconds check_deadline_{0};
  std::optional<std::chrono::steady_clock::time_point> next_;
};

}  // namespace vq::daemon
