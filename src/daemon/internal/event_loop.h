// The main thread's loop: takes SIGINT and SIGTERM away from their default action
// for as long as it lives and waits for them, for readable file descriptors and
// for timers in one wait, so that waiting for a further event of the process's
// life costs no thread of its own.
//
// Every timer is a deadline on the host environment's monotonic clock, which the
// loop compares and turns into the wait's time: a change of the system time moves
// none of them, and a test moves them with its fake clock.
//
// Construct it before any other thread is started: threads inherit the blocked
// signals, so only the waiting thread ever takes them.
//
//   EventLoop loop(host.monotonic, {{.fd = fd, .on_readable = [this] { ...; }}},
//                  {{.due = [this] { return next_; }, .on_due = [this] { ...; }}});
//   std::optional<Signal> sig;
//   while (!(sig = loop.Wait()) && !other_reason_to_stop) {}
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_env.h"
#include "util/unique_fd.h"

namespace vq::daemon {

// A signal with the text form operators know ("interrupt", "terminated").
struct Signal {
  int number = 0;
  std::string String() const;
};

// A descriptor to watch beside the signals, and what to do each time it is
// readable. The callback must take what is readable, or it is called again at once.
struct FdWatch {
  int fd = -1;
  std::function<void()> on_readable;
};

// Something to do at a deadline that its owner keeps. `due` is asked before each
// wait; `on_due` runs once the monotonic clock has reached it and must move it on.
// Both run on the waiting thread. Without `due`, or while it gives nothing, the
// timer is never due.
struct Timer {
  std::function<std::optional<std::chrono::steady_clock::time_point>()> due;
  std::function<void()> on_due;
};

class EventLoop {
 public:
  // A watch with a negative descriptor is left out.
  explicit EventLoop(host::MonotonicClock clock, std::vector<FdWatch> watches = {},
                     std::vector<Timer> timers = {});
  ~EventLoop();  // restores the previous signal mask
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the timers that are due, if any, and returns; else sleeps until a signal
  // comes, a watched descriptor is readable or the first timer is due, and runs
  // the callbacks of what happened. Returns the signal that came, or nothing after
  // a watch's or a timer's callback, so that the caller can look at what they
  // changed. Call it from the thread that constructed the loop.
  std::optional<Signal> Wait();
  // The signal that has come since the last wait, if any, without waiting.
  std::optional<Signal> TakeSignal();

 private:
  // The wait's time in milliseconds, -1 for no timer; runs the due timers and
  // gives nothing when any was due.
  std::optional<int> RunDueTimers();

  host::MonotonicClock clock_;
  sigset_t set_{};
  sigset_t previous_{};
  UniqueFd signals_;
  std::vector<FdWatch> watches_;
  std::vector<Timer> timers_;
};

}  // namespace vq::daemon
