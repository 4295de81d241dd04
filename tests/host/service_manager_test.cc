/*
 * Checks the messages sent to a service manager over its notification socket and the watchdog
 * interval taken from the environment. A NotifySocket plays the manager and must exist before the
 * call under test, since its named flag decides whether the code can find it.
 */
#include "host/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/notify_socket.h"

namespace vq::host {
namespace {

using namespace std::chrono_literals;
using testing::NotifySocket;
using testing::ScopedEnv;

TEST(NotifyServiceManager, SendsEachStateAsOneDatagramAndLeavesTheSocketNamed) {
  NotifySocket manager;
  // If the first call removed the socket's name from the environment, the second message would not
  // arrive.
  NotifyServiceManager("READY=1");
  NotifyServiceManager("STATUS=serving; no task running");
  EXPECT_EQ(manager.Next(1s), "READY=1");
  EXPECT_EQ(manager.Next(1s), "STATUS=serving; no task running");
}

TEST(NotifyServiceManager, ReachesAnAbstractSocket) {
  NotifySocket manager(/*named=*/true, /*abstract=*/true);
  NotifyServiceManager("WATCHDOG=1");
  EXPECT_EQ(manager.Next(1s), "WATCHDOG=1");
}

TEST(NotifyServiceManager, SendsNothingWithoutTheSocketNamed) {
  NotifySocket manager(/*named=*/false);
  NotifyServiceManager("READY=1");
  // Silence can only be shown by waiting, so the wait is kept short.
  EXPECT_EQ(manager.Next(100ms), std::nullopt);
}

struct WatchdogCase {
  const char* name;
  bool named;
  std::optional<std::string> usec;
  std::optional<std::string> pid;  // "self": this process
  std::chrono::microseconds want;
};

// Zero stands for no watchdog. WATCHDOG_USEC is in microseconds, so "30000000" is 30s, while "30s"
// is rejected as a number.
TEST(ServiceManagerWatchdog, IsTheServiceManagersTimeForThisProcessOnly) {
  for (const WatchdogCase& c : {
           WatchdogCase{"set", true, "30000000", std::nullopt, 30s},
           WatchdogCase{"for this process", true, "200000", "self", 200ms},
           WatchdogCase{"for another process", true, "200000", "1", 0us},
           WatchdogCase{"none asked for", true, std::nullopt, std::nullopt, 0us},
           WatchdogCase{"not a number", true, "30s", std::nullopt, 0us},
           WatchdogCase{"pid not a number", true, "200000", "x", 0us},
           WatchdogCase{"no service manager", false, "200000", std::nullopt, 0us},
       }) {
    SCOPED_TRACE(c.name);
    NotifySocket manager(c.named);
    ScopedEnv env({{"WATCHDOG_USEC", c.usec},
                   {"WATCHDOG_PID", c.pid == "self" ? std::to_string(::getpid()) : c.pid}});
    EXPECT_EQ(ServiceManagerWatchdog(), c.want);
  }
}

}  // namespace
}  // namespace vq::host
