#include "server/internal/signal_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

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

SignalWaiter::SignalWaiter(std::function<void(Signal)> on_signal, std::vector<FdWatch> watches,
                           Timer timer) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Sleeps until a signal comes, a watched descriptor is readable or the timer is
  // due: an idle daemon wakes for nothing else.
  thread_ = std::thread([this, on_signal = std::move(on_signal), watches = std::move(watches),
                         timer = std::move(timer)] {
    // Read on this thread, it takes the process's signals and those aimed at it.
    UniqueFd signals(::signalfd(-1, &set_, SFD_CLOEXEC));
    VQ_CHECK(signals.Get() >= 0, "a new process has descriptors to spare");
    // poll skips entries with a negative descriptor.
    std::vector<pollfd> fds{pollfd{.fd = signals.Get(), .events = POLLIN, .revents = 0}};
    for (const FdWatch& watch : watches) {
      fds.push_back(pollfd{.fd = watch.fd, .events = POLLIN, .revents = 0});
    }
    while (!done_.load()) {
      int timeout_ms = -1;
      if (timer.due_in) {
        std::chrono::milliseconds wait = timer.due_in();
        if (wait.count() <= 0) {
          timer.on_due();
          continue;
        }
        timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            wait.count(), std::numeric_limits<int>::max()));
      }
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        continue;  // EINTR
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) != 0 && !done_.load()) {
          watches[i - 1].on_readable();
        }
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
