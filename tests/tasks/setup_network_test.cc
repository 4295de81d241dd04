/*
 * Checks in which order the network rules for node setup are put in place and removed, and what
 * happens when a step fails. A fake runner records each command and answers it from a script. Both
 * directions run their nft commands first and sysctl last, so an nft error ends the sequence
 * before route_localnet is touched, and its text reaches the caller unchanged.
 */
#include "tasks/internal/setup_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/log_capture.h"

namespace vq::tasks {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeRunner;
using vq::testing::LogCapture;
using vq::testing::Reply;

TEST(ConfigureSetupNetwork, ProxyRulesThenLocalNet) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(ConfigureSetupNetwork(logs.Log(), "192.0.2.7", runner).ok());
  const std::vector<std::string> lines = runner.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2],
            "nft add rule ip nat apt-proxy-out fib saddr type local tcp dport 3128 counter dnat "
            "to 192.0.2.7");
  EXPECT_EQ(lines[5], "sysctl -w net.ipv4.conf.all.route_localnet=1");
  EXPECT_EQ(logs.Lines().front(), "info|add nftables rules");
}

TEST(ConfigureSetupNetwork, FailingRulesKeepLocalNetOffAndPassTheErrorOn) {
  FakeRunner runner;
  // The reply is set for the program, not for one argument list, so the very first nft command
  // fails.
  runner.OnProgram("nft", Reply::Fail("Error: no nat\n"));
  Error err = ConfigureSetupNetwork(log::Logger(), "192.0.2.7", runner);
  EXPECT_EQ(err.Message(), "Error: no nat\n");
  EXPECT_EQ(runner.Count("sysctl"), 0u);
}

TEST(DeleteSetupNetworkConfiguration, RulesThenLocalNet) {
  FakeRunner runner;
  ASSERT_TRUE(DeleteSetupNetworkConfiguration(log::Logger(), runner).ok());
  EXPECT_THAT(runner.Lines(), ElementsAre("nft delete chain ip nat apt-proxy-out",
                                          "nft delete chain ip nat apt-proxy-post",
                                          "sysctl -w net.ipv4.conf.all.route_localnet=0"));

  // A second runner keeps the commands recorded by the successful run out of the count below.
  FakeRunner failing;
  failing.OnProgram("nft", Reply::Fail("Error: No such file or directory\n"));
  Error err = DeleteSetupNetworkConfiguration(log::Logger(), failing);
  EXPECT_EQ(err.Message(), "Error: No such file or directory\n");
  EXPECT_EQ(failing.Count("sysctl"), 0u);
}

}  // namespace
}  // namespace vq::tasks
