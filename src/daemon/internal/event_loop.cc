#include "daemon/internal/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "util/check.h"
#include "util/unique_fd.h"

namespace vq::daemon {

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

EventLoop::EventLoop(host::MonotonicClock clock, std::vector<FdWatch> watches,
                     std::vector<Timer> timers)
    : clock_(std::move(clock)), watches_(std::move(watches)), timers_(std::move(timers)) {
  std::erase_if(timers_, [](const Timer& timer) { return !timer.due; });
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Reads the signals of the process and of the thread that reads it.
  signals_.Reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  VQ_CHECK(signals_.Get() >= 0, "a new process has descriptors to spare");
}

EventLoop::~EventLoop() {
  // A signal that came after the one that stopped the daemon would otherwise take
  // its default action as soon as the mask is restored.
  signalfd_siginfo info{};
  while (::read(signals_.Get(), &info, sizeof info) == sizeof info) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<int> EventLoop::RunDueTimers() {
  if (timers_.empty()) {
    return -1;
  }
  const std::chrono::steady_clock::time_point now = clock_();
  auto earliest = std::chrono::steady_clock::time_point::max();
  bool ran = false;
  for (const Timer& timer : timers_) {
    const std::optional<std::chrono::steady_clock::time_point> due = timer.due();
    if (due && *due <= now) {
      timer.on_due();
      ran = true;
    } else if (due) {
      earliest = std::min(earliest, *due);
    }
  }
  if (ran) {
    return std::nullopt;
  }
  if (earliest == std::chrono::steady_clock::time_point::max()) {
    return -1;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
  return static_cast<int>(
      std::min<std::chrono::milliseconds::rep>(wait, std::numeric_limits<int>::max()));
}

std::optional<Signal> EventLoop::Wait() {
  const std::optional<int> timeout_ms = RunDueTimers();
  if (!timeout_ms) {
    return std::nullopt;
  }
  // An idle daemon wakes for nothing else. poll skips entries with a negative
  // descriptor.
  std::vector<pollfd> fds{pollfd{.fd = signals_.Get(), .events = POLLIN, .revents = 0}};
  for (const FdWatch& watch : watches_) {
    fds.push_back(pollfd{.fd = watch.fd, .events = POLLIN, .revents = 0});
  }
  if (::poll(fds.data(), fds.size(), *timeout_ms) < 0) {
    return std::nullopt;  // EINTR
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) != 0) {
      watches_[i - 1].on_readable();
    }
  }
  if ((fds[0].revents & POLLIN) != 0) {
    return TakeSignal();
  }
  return std::nullopt;
}

std::optional<Signal> EventLoop::TakeSignal() {
  signalfd_siginfo info{};
  if (::read(signals_.Get(), &info, sizeof info) == sizeof info) {
    return Signal{static_cast<int>(info.ssi_signo)};
  }
  return std::nullopt;
}

}  // namespace vq::daemon
