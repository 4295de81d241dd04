#include "server/signal_waiter.h"

#include <pthread.h>

namespace vq::server {

std::string Signal::String() const {
  switch (number) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(number);
  }
}

SignalWaiter::SignalWaiter(std::function<void(Signal)> on_signal) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Sleeps until a signal comes: an idle daemon wakes for nothing.
  thread_ = std::thread([this, on_signal = std::move(on_signal)] {
    while (!done_.load()) {
      int sig = 0;
      if (sigwait(&set_, &sig) == 0 && !done_.load()) {
        on_signal(Signal{sig});
      }
    }
  });
}

SignalWaiter::~SignalWaiter() {
  done_.store(true);
  // Wakes the waiter: aimed at its thread alone, where the signal is blocked, and
  // taken by its sigwait even when sent before the thread gets there; `done_`
  // keeps it from the callback. It ends no thread.
  pthread_kill(thread_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vq::server
