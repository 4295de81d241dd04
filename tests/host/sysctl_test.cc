/*
 * Checks that the route_localnet kernel setting is switched on and off through the sysctl program.
 * FakeRunner records the command lines instead of running them, and LogCapture shows what was
 * logged.
 */
#include "host/sysctl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/log_capture.h"

namespace vq::host {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeRunner;
using vq::testing::LogCapture;
using vq::testing::Reply;

TEST(LocalNet, SetsRouteLocalnet) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(EnableLocalNet(logs.Log(), runner).ok());
  ASSERT_TRUE(DisableLocalNet(logs.Log(), runner).ok());
  // The two calls differ only in the final 1 or 0; both write the "all" interface entry.
  EXPECT_THAT(runner.Lines(), ElementsAre("sysctl -w net.ipv4.conf.all.route_localnet=1",
                                          "sysctl -w net.ipv4.conf.all.route_localnet=0"));
  EXPECT_THAT(logs.Lines(), ElementsAre("info|trying to reconfigure kernel params",
                                        "info|trying to reconfigure network"));
}

// The caller receives the program's output unchanged, newline included, with no prefix added. The
// announcement is logged before the command runs, so it appears even when the write fails.
TEST(LocalNet, FailureIsLoggedAtInfoLevelAndReturned) {
  FakeRunner runner;
  runner.OnProgram("sysctl", Reply::Fail("sysctl: permission denied\n"));
  LogCapture logs;
  EXPECT_EQ(EnableLocalNet(logs.Log(), runner).Message(), "sysctl: permission denied\n");
  EXPECT_EQ(DisableLocalNet(logs.Log(), runner).Message(), "sysctl: permission denied\n");
  EXPECT_THAT(
      logs.Lines(),
      ElementsAre("info|trying to reconfigure kernel params",
                  "info|failed to write sysctl variables|error=sysctl: permission denied\n",
                  "info|trying to reconfigure network",
                  "info|failed to write sysctl variables|error=sysctl: permission denied\n"));
}

}  // namespace
}  // namespace vq::host
