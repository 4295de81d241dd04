#include "host/nftables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "host/system_host.h"
#include "support/fake_runner.h"
#include "support/log_capture.h"

namespace vq::host {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeRunner;
using vq::testing::LogCapture;
using vq::testing::Reply;

const Command kAddTable{"nft", {"add", "table", "ip", "nat"}};
const Command kOutputChain{
    "sh",
    {"-c",
     "nft 'add chain ip nat apt-proxy-out {type nat hook output priority -100; policy accept; "
     "comment  \"proxy for apt\";}'"}};
const Command kOutputRule{"nft",
                          {"add", "rule", "ip", "nat", "apt-proxy-out", "fib", "saddr", "type",
                           "local", "tcp", "dport", "3128", "counter", "dnat", "to", "192.0.2.10"}};
const Command kPostChain{
    "sh",
    {"-c",
     "nft 'add chain ip nat apt-proxy-post {type nat hook postrouting priority -100; policy "
     "accept; comment \"proxy for apt\";}'"}};
const Command kPostRule{"nft",
                        {"add", "rule", "ip", "nat", "apt-proxy-post", "fib", "saddr", "type",
                         "local", "tcp", "dport", "3128", "counter", "masquerade"}};

TEST(ApplyProxyRules, RunsTheFiveCommandsInOrder) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(ApplyProxyRules(logs.Log(), "192.0.2.10", runner).ok());
  EXPECT_THAT(runner.Commands(),
              ElementsAre(kAddTable, kOutputChain, kOutputRule, kPostChain, kPostRule));
  EXPECT_THAT(
      logs.Lines(),
      ElementsAre("info|trying to create nat table", "info|trying to create OUTPUT chain",
                  "info|trying to create OUTPUT rules", "info|trying to create POSTROUTING chain",
                  "info|trying to create POSTROUTING rules"));
}

// The shell line is what sh -c would really run: it must give nft the whole chain
// command as a single argument.
TEST(ApplyProxyRules, ShellHandsTheChainToNftAsOneArgument) {
  FakeRunner runner;
  ASSERT_TRUE(ApplyProxyRules(log::Logger(), "192.0.2.10", runner).ok());
  std::string line = runner.Commands()[1].args[1];
  line.replace(0, 3, "printf '[%s]'");  // "nft" -> a program that shows its arguments
  ProcessRunner sh(SteadyClock);
  Result<std::string> out = sh.ExecuteGetStdout({"sh", {"-c", line}});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out,
            "[add chain ip nat apt-proxy-out {type nat hook output priority -100; policy accept; "
            "comment  \"proxy for apt\";}]");
}

// nft reads its arguments as one command text: an address that is not a plain
// IPv4 address could add commands of its own, so it never reaches nft. The steps
// before it stay done, as when nft itself refuses an address.
TEST(ApplyProxyRules, RefusesAnAddressThatIsNotIPv4) {
  using std::string_literals::operator""s;
  for (const std::string& address :
       {"1.2.3.4; flush ruleset"s, ""s, "2001:db8::1"s, "-f /etc/x"s, "192.0.2.10:3128"s,
        "example.com"s, "1.2.3.4\0; flush ruleset"s, "1.2.3.4\0"s}) {
    FakeRunner runner;
    LogCapture logs;
    Error err = ApplyProxyRules(logs.Log(), address, runner);
    ASSERT_FALSE(err.ok()) << address;
    EXPECT_EQ(err.Message(), "invalid proxy destination \"" + address + "\": not an IPv4 address");
    EXPECT_EQ(runner.Lines().size(), 2u) << "table and output chain only: " << address;
    EXPECT_EQ(runner.Count("nft"), 1u);
    EXPECT_EQ(logs.Lines().back(),
              "error|failed to create nftables OUTPUT rules|error=" + err.Message());
  }
}

struct FailureCase {
  std::string name;
  Command failing;
  size_t commands;  // issued, the failing one last
  std::string error_line;
};

class ApplyProxyRulesFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ApplyProxyRulesFailure, LogsAndReturnsTheErrorUnchanged) {
  const FailureCase& c = GetParam();
  FakeRunner runner;
  runner.On(c.failing, Reply::Fail("Error: syntax error\n"));
  LogCapture logs;
  Error err = ApplyProxyRules(logs.Log(), "192.0.2.10", runner);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "Error: syntax error\n");
  EXPECT_EQ(runner.Commands().size(), c.commands);
  EXPECT_EQ(runner.Commands().back(), c.failing);
  EXPECT_EQ(logs.Lines().back(), c.error_line + "|error=Error: syntax error\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ApplyProxyRulesFailure,
    ::testing::Values(
        FailureCase{"Table", kAddTable, 1, "error|failed to crete new table"},
        FailureCase{"OutputChain", kOutputChain, 2, "error|failed to crete new chain"},
        FailureCase{"OutputRule", kOutputRule, 3, "error|failed to create nftables OUTPUT rules"},
        FailureCase{"PostChain", kPostChain, 4, "error|failed to crete new chain"},
        FailureCase{"PostRule", kPostRule, 5, "error|failed to create nftables POSTROUTING rules"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(DeleteProxyRules, DeletesBothChainsAndKeepsTheTable) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(DeleteProxyRules(logs.Log(), runner).ok());
  EXPECT_THAT(runner.Commands(),
              ElementsAre(Command{"nft", {"delete", "chain", "ip", "nat", "apt-proxy-out"}},
                          Command{"nft", {"delete", "chain", "ip", "nat", "apt-proxy-post"}}));
  EXPECT_THAT(logs.Lines(), ElementsAre("info|trying to delete OUTPUT chain",
                                        "info|trying to delete POSTROUTING chain"));
}

TEST(DeleteProxyRules, MissingOutputChainLeavesPostroutingAlone) {
  FakeRunner runner;
  runner.On({"nft", {"delete", "chain", "ip", "nat", "apt-proxy-out"}},
            Reply::Fail("Error: No such file or directory\n"));
  LogCapture logs;
  Error err = DeleteProxyRules(logs.Log(), runner);
  EXPECT_EQ(err.Message(), "Error: No such file or directory\n");
  EXPECT_EQ(runner.Commands().size(), 1u);
  EXPECT_EQ(logs.Lines().back(),
            "error|failed to delete OUTPUT chain|error=Error: No such file or directory\n");
}

TEST(DeleteProxyRules, PostroutingFailure) {
  FakeRunner runner;
  runner.On({"nft", {"delete", "chain", "ip", "nat", "apt-proxy-post"}}, Reply::Fail("gone\n"));
  LogCapture logs;
  EXPECT_EQ(DeleteProxyRules(logs.Log(), runner).Message(), "gone\n");
  EXPECT_EQ(logs.Lines().back(), "error|failed to delete POSTROUTING chain|error=gone\n");
}

}  // namespace
}  // namespace vq::host
