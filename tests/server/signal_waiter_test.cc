// The main thread's wait: signals come back from Wait, watches and the timer run
// their callbacks there, and the mask is left as it was found, with no signal
// pending that would take its default action.
#include "server/internal/signal_waiter.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "util/unique_fd.h"

namespace vq::server {
namespace {

// Aimed at this thread alone: the test binary's other threads (the gRPC runtime of
// other tests) do not block the signals.
void SignalThisThread(int number) { pthread_kill(pthread_self(), number); }

bool Blocked(int number) {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, number) == 1;
}

TEST(SignalWaiterTest, ReturnsEachSignalByName) {
  struct Case {
    int number;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, "interrupt"}, Case{SIGTERM, "terminated"}}) {
    SignalWaiter waiter;
    SignalThisThread(c.number);
    std::optional<Signal> sig = waiter.Wait();
    ASSERT_TRUE(sig.has_value()) << c.name;
    EXPECT_EQ(sig->number, c.number);
    EXPECT_EQ(sig->String(), c.name);
  }
}

TEST(SignalWaiterTest, RunsAReadableWatchAndSkipsAMissingOne) {
  UniqueFd ready(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_GE(ready.Get(), 0);
  int missing_calls = 0;
  int ready_calls = 0;
  SignalWaiter waiter(
      {{.fd = -1, .on_readable = [&] { ++missing_calls; }}, {.fd = ready.Get(), .on_readable = [&] {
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

TEST(SignalWaiterTest, RunsTheTimerOnceDueAndOtherwiseSleepsUntilThen) {
  std::chrono::milliseconds due{0};
  int fired = 0;
  SignalWaiter waiter({}, {.due_in = [&] { return due; },
                           .on_due =
                               [&] {
                                 ++fired;
                                 due = std::chrono::milliseconds(20);
                               }});
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(fired, 1);
  // Not due: the wait times out after the timer's delay and runs nothing.
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(fired, 1);
  due = std::chrono::milliseconds(0);
  EXPECT_EQ(waiter.Wait(), std::nullopt);
  EXPECT_EQ(fired, 2);
}

// A second signal during a stop is still pending when the waiter goes; restoring
// the mask with it pending would end the process by its default action.
TEST(EarliestOfTest, IsDueWithTheFirstAndRunsOnlyWhatIsDue) {
  using std::chrono::milliseconds;
  milliseconds tls_due{5000};
  milliseconds ping_due{40};
  int tls_runs = 0;
  int ping_runs = 0;
  Timer timer = EarliestOf({Timer{.due_in = [&] { return tls_due; }, .on_due = [&] { ++tls_runs; }},
                            Timer{},  // no due_in: left out
                            Timer{.due_in = [&] { return ping_due; },
                                  .on_due =
                                      [&] {
                                        ++ping_runs;
                                        ping_due = milliseconds(40);
                                      }}});
  ASSERT_TRUE(timer.due_in);
  EXPECT_EQ(timer.due_in(), milliseconds(40));
  ping_due = milliseconds::zero();
  EXPECT_EQ(timer.due_in(), milliseconds::zero());
  timer.on_due();
  EXPECT_EQ(ping_runs, 1);
  EXPECT_EQ(tls_runs, 0);
  EXPECT_EQ(timer.due_in(), milliseconds(40));

  EXPECT_FALSE(EarliestOf({Timer{}}).due_in) << "nothing to wait for: never due";
}

TEST(SignalWaiterTest, TakesPendingSignalsAndRestoresTheMask) {
  ASSERT_FALSE(Blocked(SIGTERM));
  {
    SignalWaiter waiter;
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
}  // namespace vq::server
