/*
 * Turns blocked signals into a readable descriptor, so that one poll call can wait for signals,
 * watched descriptors and a timer together. The constructor blocks the signals and opens the
 * descriptor, Wait handles one round of events, and the destructor drains what is left before it
 * restores the mask.
 */
#include "server/internal/signal_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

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

SignalWaiter::SignalWaiter(std::vector<FdWatch> watches, Timer timer)
    : watches_(std::move(watches)), timer_(std::move(timer)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  // Blocked before the signalfd exists: a signal that arrives in between stays pending and is read
  // later.
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Reads the signals of the process and of the thread that reads it.
  signals_.Reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  VQ_CHECK(signals_.Get() >= 0, "a new process has descriptors to spare");
}

SignalWaiter::~SignalWaiter() {
  // A signal that came after the one that stopped the daemon would otherwise take
  // its default action as soon as the mask is restored.
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so the read fails and the loop ends once nothing is pending.
  while (::read(signals_.Get(), &info, sizeof info) == sizeof info) {
  }
  // The mask belongs to the calling thread, so the waiter must be destroyed on the thread that
  // constructed it.
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

Timer EarliestOf(std::vector<Timer> timers) {
  // The lambdas below call due_in unchecked, and calling an empty std::function throws.
  std::erase_if(timers, [](const Timer& timer) { return !timer.due_in; });
  if (timers.empty()) {
    return {};
  }
  // Both callbacks and their copies share this one list, which outlives the call through them.
  auto shared = std::make_shared<std::vector<Timer>>(std::move(timers));
  return {.due_in =
              [shared] {
                auto earliest = std::chrono::milliseconds::max();
                for (const Timer& timer : *shared) {
                  earliest = std::min(earliest, timer.due_in());
                }
                return earliest;
              },
          .on_due =
              [shared] {
                for (const Timer& timer : *shared) {
                  if (timer.due_in() <= std::chrono::milliseconds::zero()) {
                    timer.on_due();
                  }
                }
              }};
}

std::optional<Signal> SignalWaiter::Wait() {
  // An idle daemon wakes for nothing else. poll skips entries with a negative
  // descriptor.
  std::vector<pollfd> fds{pollfd{.fd = signals_.Get(), .events = POLLIN, .revents = 0}};
  // Watches with a negative descriptor keep their slot too, so that fds[i] always belongs to
  // watches_[i - 1].
  for (const FdWatch& watch : watches_) {
    fds.push_back(pollfd{.fd = watch.fd, .events = POLLIN, .revents = 0});
  }
  int timeout_ms = -1;
  if (timer_.due_in) {
    std::chrono::milliseconds wait = timer_.due_in();
    if (wait.count() <= 0) {
      timer_.on_due();
      return std::nullopt;
    }
    // A wait too long for poll's int is cut short; Wait then returns nothing and the next call
    // asks due_in again.
    timeout_ms = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(wait.count(), std::numeric_limits<int>::max()));
  }
  // A timeout runs no callback here: on_due runs in the next call, once due_in has reached zero.
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
    return std::nullopt;  // EINTR
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) != 0) {
      watches_[i - 1].on_readable();
    }
  }
  if ((fds[0].revents & POLLIN) != 0) {
    signalfd_siginfo info{};
    // Takes one signal per call; another pending one is left for the next Wait or the destructor.
    if (::read(signals_.Get(), &info, sizeof info) == sizeof info) {
      return Signal{static_cast<int>(info.ssi_signo)};
    }
  }
  return std::nullopt;
}

}  // namespace vq::server
