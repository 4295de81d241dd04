#include "server/signal_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>

#include "util/check.h"
#include "util/unique_fd.h"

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

SignalWaiter::SignalWaiter(std::function<void(Signal)> on_signal, FdWatch watch) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Sleeps until a signal comes or the watched descriptor is readable: an idle
  // daemon wakes for nothing.
  thread_ = std::thread([this, on_signal = std::move(on_signal), watch = std::move(watch)] {
    // Read on this thread, it takes the process's signals and those aimed at it.
    UniqueFd signals(::signalfd(-1, &set_, SFD_CLOEXEC));
    VQ_CHECK(signals.Get() >= 0, "a new process has descriptors to spare");
    std::array<pollfd, 2> fds{pollfd{.fd = signals.Get(), .events = POLLIN, .revents = 0},
                              pollfd{.fd = watch.fd, .events = POLLIN, .revents = 0}};
    while (!done_.load()) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        continue;  // EINTR
      }
      if ((fds[1].revents & POLLIN) != 0 && !done_.load()) {
        watch.on_readable();
      }
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (::read(signals.Get(), &info, sizeof info) == sizeof info && !done_.load()) {
          on_signal(Signal{static_cast<int>(info.ssi_signo)});
        }
      }
    }
  });
}

SignalWaiter::~SignalWaiter() {
  done_.store(true);
  // Wakes the waiter: aimed at its thread alone, where the signal is blocked, and
  // read from its signal descriptor even when sent before the thread polls it;
  // `done_` keeps it from the callback. It ends no thread.
  pthread_kill(thread_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vq::server
