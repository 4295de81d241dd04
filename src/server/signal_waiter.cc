#include "server/signal_waiter.h"

#include <pthread.h>

#include <cstring>
#include <ctime>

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
  thread_ = std::thread([this, on_signal = std::move(on_signal)] {
    const timespec tick{0, 100'000'000};
    while (!done_.load()) {
      int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig > 0 && !done_.load()) {
        on_signal(Signal{sig});
      }
    }
  });
}

SignalWaiter::~SignalWaiter() {
  done_.store(true);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vq::server
