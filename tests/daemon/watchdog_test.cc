// The watchdog's pings on the host's monotonic clock: at half the service
// manager's time while the server answers, soon again after a check it failed,
// and never without a watchdog.
#include "daemon/internal/watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/log_capture.h"

namespace vq::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct WatchdogTest : ::testing::Test {
  // A service manager that wants a ping every `watchdog` and records what it hears.
  host::HostEnv Env(std::chrono::microseconds watchdog) {
    host::HostEnv env = host.Env();
    env.service_manager = {.notify = [this](std::string_view s) { told.emplace_back(s); },
                           .watchdog = [watchdog] { return watchdog; }};
    return env;
  }
  std::chrono::steady_clock::time_point Now() const { return host.Env().monotonic(); }

  testing::FakeHost host;
  testing::LogCapture logs;
  std::vector<std::string> told;
  // The checks as the fields below say, the deadlines recorded.
  WatchdogChecks Checks() {
    return {.answers =
                [this](std::chrono::milliseconds deadline) {
                  deadlines.push_back(deadline);
                  return answers;
                },
            .accepts = [this](std::chrono::milliseconds) { return accepts; },
            .on_starved = [this] { ++starved; }};
  }

  bool answers = true;
  bool accepts = true;
  int starved = 0;
  std::vector<std::chrono::milliseconds> deadlines;
};

TEST_F(WatchdogTest, PingsAtHalfTheTimeWhileAnsweringAndSoonAgainAfterAFailedCheck) {
  const host::HostEnv env = Env(30s);
  Watchdog watchdog(logs.Log(), env, Checks());
  ASSERT_EQ(watchdog.Due(), Now() + 15s);

  host.Advance(15s);
  watchdog.OnDue();
  EXPECT_EQ(watchdog.Due(), Now() + 15s);
  answers = false;
  host.Advance(15s);
  watchdog.OnDue();
  // Tried again within the watchdog's time: a quarter of the interval, at most 5 s.
  EXPECT_EQ(watchdog.Due(), Now() + 3750ms);
  EXPECT_THAT(deadlines, ElementsAre(3750ms, 3750ms));
  EXPECT_THAT(told, ElementsAre("WATCHDOG=1"));
  EXPECT_THAT(logs.Lines(),
              ElementsAre("warn|no watchdog ping: the server did not answer its own health check"));
}

// A listener that stops accepting while the runtime answers: the pings go on, so
// that a running task is never killed, and the restart is asked for once, after
// the second failed check in a row; a single failure between successes is not
// starvation.
TEST_F(WatchdogTest, AStarvedListenerKeepsThePingsAndAsksForOneRestart) {
  const host::HostEnv env = Env(30s);
  Watchdog watchdog(logs.Log(), env, Checks());
  const bool accepts_at[] = {false, true, false, false, false, false};
  for (bool a : accepts_at) {
    accepts = a;
    host.Advance(*watchdog.Due() - Now());
    watchdog.OnDue();
  }
  EXPECT_EQ(watchdog.Due(), Now() + 3750ms);
  EXPECT_EQ(starved, 1);
  EXPECT_EQ(told, std::vector<std::string>(std::size(accepts_at), "WATCHDOG=1"));
  EXPECT_THAT(logs.Lines(), ElementsAre("error|the listener no longer accepts connections"));
}

TEST_F(WatchdogTest, IsNeverDueWithoutAWatchdog) {
  const host::HostEnv env = Env(0us);
  Watchdog watchdog(logs.Log(), env, Checks());
  EXPECT_EQ(watchdog.Due(), std::nullopt);
}

}  // namespace
}  // namespace vq::daemon
