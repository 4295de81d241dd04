// Takes SIGINT and SIGTERM away from their default action for as long as it
// lives, and waits for them on the thread that calls Wait, the daemon's main
// thread. The same wait also watches file descriptors and keeps a timer, so that
// waiting for a further event of the process's life costs no thread of its own.
//
// Construct it before any other thread is started: threads inherit the blocked
// signals, so only the waiting thread ever takes them.
//
//   SignalWaiter waiter({{.fd = fd, .on_readable = [&] { ...; }}});
//   std::optional<Signal> sig;
//   while (!(sig = waiter.Wait()) && !other_reason_to_stop) {}
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace vq::server {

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

// Something to do at a time that its owner decides. `due_in` is asked before each
// wait; `on_due` runs once it says zero and must move the time on. Both run on the
// waiting thread. Without `due_in` nothing is ever due.
struct Timer {
  std::function<std::chrono::milliseconds()> due_in;
  std::function<void()> on_due;
};

// One timer for several: due when the first of them is, and then runs each of
// them that is due. Timers without `due_in` are left out.
Timer EarliestOf(std::vector<Timer> timers);

class SignalWaiter {
 public:
  // A watch with a negative descriptor is left out.
  explicit SignalWaiter(std::vector<FdWatch> watches = {}, Timer timer = {});
  ~SignalWaiter();  // restores the previous signal mask
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  // Sleeps until a signal comes, a watched descriptor is readable or the timer is
  // due, and runs the callbacks of what happened. Returns the signal that came,
  // or nothing after a watch's or the timer's callback, so that the caller can
  // look at what they changed. Call it from the thread that constructed the waiter.
  std::optional<Signal> Wait();

 private:
  sigset_t set_{};
  sigset_t previous_{};
  UniqueFd signals_;
  std::vector<FdWatch> watches_;
  Timer timer_;
};

}  // namespace vq::server
