// The main thread's wait: signals come back from Wait, watches and timers run
// their callbacks there, timers by their deadlines on the monotonic clock given,
// and the mask is left as it was found, with no signal pending that would take
// its default action.
#include "daemon/internal/event_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "util/unique_fd.h"

namespace vq::daemon {
namespace {

// Aimed at this thread alone: the test binary's other threads (the gRPC runtime of
// other tests) do not block the signals.
void SignalThisThread(int number) { pthread_kill(pthread_self(), number); }

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A monotonic clock that moves only when the test moves it.
struct TestClock {
  Clock::time_point now{std::chrono::hours(1)};
  host::MonotonicClock AsClock() {
    return [this] { return now; };
  }
};

bool Blocked(int number) {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, number) == 1;
}

TEST(EventLoopTest, ReturnsEachSignalByName) {
  struct Case {
    int number;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, "interrupt"}, Case{SIGTERM, "terminated"}}) {
    TestClock clock;
    EventLoop waiter(clock.AsClock());
    SignalThisThread(c.number);
    std::optional<Signal> sig = waiter.Wait();
    ASSERT_TRUE(sig.has_value()) << c.name;
    EXPECT_EQ(sig->number, c.number);
    EXPECT_EQ(sig->String(), c.name);
  }
}

TEST(EventLoopTest, RunsAReadableWatchAndSkipsAMissingOne) {
  UniqueFd ready(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_GE(ready.Get(), 0);
  int missing_calls = 0;
  int ready_calls = 0;
  TestClock clock;
  EventLoop waiter(clock.AsClock(), {{.fd = -1, .on_readable = [&] { ++missing_calls; }},
                                     {.fd = ready.Get(), .on_readable = [&] {
                                        eventfd_t count = 0;
                                        ::eventfd_read(ready.Get(), &count);
                                        ++ready_calls;
                                      }}});
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(ready_calls, 1);
  EXPECT_EQ(missing_calls, 0);
  // Once the watch took what was readable, only a signal ends the next wait.
  SignalThisThread(SIGTERM);
  EXPECT_TRUE(waiter.Wait().has_value());
  EXPECT_EQ(ready_calls, 1);
}

TEST(EventLoopTest, RunsTheTimersOnceDueAndOtherwiseSleepsUntilTheFirst) {
  TestClock clock;
  std::optional<Clock::time_point> ping = clock.now;
  const Clock::time_point daily = clock.now + std::chrono::hours(24);
  int pings = 0;
  int dailies = 0;
  EventLoop waiter(clock.AsClock(), {},
                   {{.due = [&] { return ping; },
                     .on_due =
                         [&] {
                           ++pings;
                           ping = clock.now + milliseconds(20);
                         }},
                    {},  // no deadline at all: left out
                    {.due = [&] { return std::optional(daily); }, .on_due = [&] { ++dailies; }}});
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(dailies, 0) << "only what is due runs";

  // Not due: the wait times out after the first deadline's 20 ms, and as the
  // clock has not moved, runs nothing.
  const auto before = Clock::now();
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_GE(Clock::now() - before, milliseconds(20));
  EXPECT_EQ(pings, 1);

  clock.now += milliseconds(20);
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(pings, 2);
  ping.reset();  // disarmed: only the daily one is left, a day away
  clock.now = daily;
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(dailies, 1);
  EXPECT_EQ(pings, 2);
}

// A second signal during a stop is still pending when the loop goes; restoring
// the mask with it pending would end the process by its default action.
TEST(EventLoopTest, TakesPendingSignalsAndRestoresTheMask) {
  ASSERT_FALSE(Blocked(SIGTERM));
  {
    TestClock clock;
    EventLoop waiter(clock.AsClock());
    EXPECT_TRUE(Blocked(SIGTERM));
    EXPECT_TRUE(Blocked(SIGINT));
    SignalThisThread(SIGTERM);
    ASSERT_TRUE(waiter.Wait().has_value());
    SignalThisThread(SIGTERM);
    SignalThisThread(SIGINT);
  }
  EXPECT_FALSE(Blocked(SIGTERM));
  EXPECT_FALSE(Blocked(SIGINT));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 0);
}

}  // namespace
}  // namespace vq::daemon
