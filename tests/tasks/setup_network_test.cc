#include "tasks/internal/setup_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_host.h"
#include "support/log_capture.h"
#include "tasks/leftover_route.h"

namespace vq::tasks {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vq::testing::FakeHost;
using vq::testing::LogCapture;
using vq::testing::Reply;

const char* const kDeleteOut = "nft delete chain ip nat apt-proxy-out";
const char* const kDeletePost = "nft delete chain ip nat apt-proxy-post";
const char* const kDeleteGuard = "nft delete chain ip nat apt-proxy-guard";
const char* const kLocalnetOff = "sysctl -w net.ipv4.conf.all.route_localnet=0";

bool HasRecord(const FakeHost& host) {
  return std::filesystem::exists(host.Under(kSetupNetworkRecordPath));
}

TEST(ConfigureSetupNetwork, RecordThenProxyRulesThenGuardThenLocalNet) {
  FakeHost host;
  std::filesystem::create_directories(host.Under("/var/lib"));
  LogCapture logs;
  SetupNetwork open;
  ASSERT_TRUE(ConfigureSetupNetwork(logs.Log(), "192.0.2.7", host.Env(), open).ok());
  const std::vector<std::string> lines = host.Runner().Lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2],
            "nft add rule ip nat apt-proxy-out fib saddr type local tcp dport 3128 counter dnat "
            "to 192.0.2.7");
  EXPECT_THAT(lines[5], StartsWith("sh -c nft 'add chain ip nat apt-proxy-guard "));
  EXPECT_EQ(lines[6],
            "nft add rule ip nat apt-proxy-guard iifname != lo ip daddr 127.0.0.0/8 counter drop");
  EXPECT_EQ(lines[7], "sysctl -w net.ipv4.conf.all.route_localnet=1");
  EXPECT_EQ(logs.Lines().front(), "info|add nftables rules");
  EXPECT_TRUE(open.recorded && open.chains.output && open.chains.postrouting && open.chains.guard &&
              open.localnet);
  EXPECT_EQ(host.Mode(kSetupNetworkRecordPath), 0600u);
  EXPECT_EQ(host.Mode("/var/lib/vq-node-adm"), 0700u);
  EXPECT_THAT(*host.ReadFile(kSetupNetworkRecordPath), HasSubstr("192.0.2.7"));

  ASSERT_TRUE(DeleteSetupNetworkConfiguration(logs.Log(), host.Env(), open).ok());
  const std::vector<std::string> all = host.Runner().Lines();
  EXPECT_THAT(std::vector(all.begin() + 8, all.end()),
              ElementsAre(kDeleteOut, kDeletePost, kLocalnetOff, kDeleteGuard));
  EXPECT_FALSE(HasRecord(host));
}

// A route that cannot be recorded is not opened: a later start could not close it.
TEST(ConfigureSetupNetwork, NoRecordNoRoute) {
  FakeHost host;  // no /var/lib: the state directory cannot be made
  SetupNetwork open;
  Error err = ConfigureSetupNetwork(log::Logger(), "192.0.2.7", host.Env(), open);
  EXPECT_EQ(err.Message(), "mkdir /var/lib/vq-node-adm: no such file or directory");
  EXPECT_THAT(host.Runner().Lines(), IsEmpty());
  EXPECT_FALSE(open.recorded);
}

// The close runs every step it can, passes over failures and returns the first;
// route_localnet that stays on keeps the guard and the record.
TEST(DeleteSetupNetworkConfiguration, PassesOverFailuresAndKeepsTheGuardWhileLocalNetIsOn) {
  const struct {
    const char* name;
    const char* failing;
    std::vector<std::string> commands;
    bool record_kept;
  } cases[] = {
      {"output chain", kDeleteOut, {kDeleteOut, kDeletePost, kLocalnetOff, kDeleteGuard}, true},
      {"localnet", kLocalnetOff, {kDeleteOut, kDeletePost, kLocalnetOff}, true},
      {"guard", kDeleteGuard, {kDeleteOut, kDeletePost, kLocalnetOff, kDeleteGuard}, true},
      {"nothing", "", {kDeleteOut, kDeletePost, kLocalnetOff, kDeleteGuard}, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.WriteFile(kSetupNetworkRecordPath, "open\n");
    host.Runner().Otherwise([&c](const host::Command& cmd) {
      return vq::testing::Line(cmd) == c.failing ? Reply::Fail("it broke\n") : Reply::Ok();
    });
    LogCapture logs;
    SetupNetwork open{.recorded = true,
                      .chains = {.output = true, .postrouting = true, .guard = true},
                      .localnet = true};
    Error err = DeleteSetupNetworkConfiguration(logs.Log(), host.Env(), open);
    EXPECT_EQ(err.ok(), *c.failing == '\0') << c.name;
    EXPECT_EQ(host.Runner().Lines(), c.commands) << c.name;
    EXPECT_EQ(HasRecord(host), c.record_kept) << c.name;
    EXPECT_FALSE(open.recorded || open.localnet || open.chains.guard) << c.name;
  }
}

TEST(CloseLeftoverRoute, WithoutTheRecordRunsNothing) {
  FakeHost host;
  LogCapture logs;
  CloseLeftoverRoute(logs.Log(), host.Env());
  EXPECT_THAT(host.Runner().Lines(), IsEmpty());
  EXPECT_THAT(logs.Lines(), IsEmpty());
}

TEST(CloseLeftoverRoute, ClosesWhatTheKilledInstallLeftAndRemovesTheRecord) {
  FakeHost host;
  host.WriteFile(kSetupNetworkRecordPath, "open\n");
  host.Runner().On({"nft", {"list", "table", "ip", "nat"}},
                   Reply::Ok("table ip nat {\n\tchain apt-proxy-out {\n\t}\n"
                             "\tchain apt-proxy-guard {\n\t}\n}\n"));
  LogCapture logs;
  CloseLeftoverRoute(logs.Log(), host.Env());
  EXPECT_THAT(host.Runner().Lines(),
              ElementsAre("nft list table ip nat", kDeleteOut, kLocalnetOff, kDeleteGuard));
  EXPECT_FALSE(HasRecord(host));
  EXPECT_THAT(logs.Lines(),
              Contains("warn|closing the pre-setup network that an interrupted install left "
                       "open|record=/var/lib/vq-node-adm/pre-setup-network"));
}

// After a power cut the kernel has neither the table nor route_localnet on; the
// record still goes, so that a later start leaves route_localnet to its owner.
TEST(CloseLeftoverRoute, NoTableAfterAPowerCut) {
  FakeHost host;
  host.WriteFile(kSetupNetworkRecordPath, "open\n");
  host.Runner().OnProgram("nft", Reply::Fail("Error: No such file or directory\n"));
  CloseLeftoverRoute(log::Logger(), host.Env());
  EXPECT_THAT(host.Runner().Lines(), ElementsAre("nft list table ip nat", kLocalnetOff));
  EXPECT_FALSE(HasRecord(host));
}

TEST(CloseLeftoverRoute, LocalNetThatStaysOnKeepsTheRecordForTheNextStart) {
  FakeHost host;
  host.WriteFile(kSetupNetworkRecordPath, "open\n");
  host.Runner().On({"nft", {"list", "table", "ip", "nat"}},
                   Reply::Ok("table ip nat {\n\tchain apt-proxy-guard {\n\t}\n}\n"));
  host.Runner().OnProgram("sysctl", Reply::Fail("permission denied\n"));
  LogCapture logs;
  CloseLeftoverRoute(logs.Log(), host.Env());
  EXPECT_THAT(host.Runner().Lines(), ElementsAre("nft list table ip nat", kLocalnetOff));
  EXPECT_TRUE(HasRecord(host));
  EXPECT_THAT(logs.Lines(), Contains(StartsWith("error|the pre-setup network is not closed")));
}

}  // namespace
}  // namespace vq::tasks
