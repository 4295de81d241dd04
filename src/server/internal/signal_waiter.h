// Takes SIGINT and SIGTERM away from their default action for as long as it
// lives, and hands each arriving signal to a callback on a thread of its own. The
// same thread can also watch one file descriptor, so that waiting for a further
// event of the process's life costs no thread of its own.
//
// Construct it before any other thread is started: threads inherit the blocked
// signals, so only the waiter's thread ever takes them.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
// waiter's thread. Without `due_in` nothing is ever due.
struct Timer {
  std::function<std::chrono::milliseconds()> due_in;
  std::function<void()> on_due;
};

class SignalWaiter {
 public:
  // A watch with a negative descriptor is left out.
  explicit SignalWaiter(std::function<void(Signal)> on_signal, std::vector<FdWatch> watches = {},
                        Timer timer = {});
  ~SignalWaiter();  // restores the previous signal mask
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

 private:
  sigset_t set_{};
  sigset_t previous_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vq::server
