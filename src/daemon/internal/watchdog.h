// Pings the service manager's watchdog while the server answers its own health
// check, on the main loop's timer: a watchdog thread of its own would cost a
// thread. It is pinged at half the watchdog's time; a check that fails is tried
// again soon, still within that time. Without a watchdog it is never due.
//
// Each time it also checks that the listener still takes connections. A runtime
// that answers but no longer accepts is not wedged: it still gets its pings, so
// that the service manager never kills a running task, and after two failed
// checks in a row the watchdog logs "the listener no longer accepts connections"
// and asks for a restart, once.
//
//   Watchdog watchdog(log, host, {
//       .answers = [this](auto deadline) { return server::ServerAnswers(*server_, deadline); },
//       .accepts = [this](auto deadline) { return server::ListenerAccepts(cfg, deadline); },
//       .on_starved = [this] { restart_wanted_ = true; }});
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

struct WatchdogChecks {
  HealthCheck answers;               // the runtime answers
  HealthCheck accepts;               // the listener takes connections
  std::function<void()> on_starved;  // the listener stopped taking them
};

// Failed listener checks in a row before the listener counts as starved: one
// slow accept under load is no reason to restart.
inline constexpr int kStarvedAfterChecks = 2;

class Watchdog {
 public:
  // The first ping is due half the watchdog's time from now.
  Watchdog(const log::Logger& log, const host::HostEnv& host, WatchdogChecks checks);

  // The next ping's time on the host's monotonic clock; nothing without a watchdog.
  std::optional<std::chrono::steady_clock::time_point> Due() const { return next_; }
  // Checks the server and pings when it answers; warns when it does not.
  void OnDue();

 private:
  log::Logger log_;
  const host::HostEnv& host_;
  WatchdogChecks checks_;
  int refused_in_a_row_ = 0;
  std::chrono::milliseconds every_{0};
  std::chrono::milliseconds check_deadline_{0};
  std::optional<std::chrono::steady_clock::time_point> next_;
};

}  // namespace vq::daemon
