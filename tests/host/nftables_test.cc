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
// The chain text holds braces and semicolons, which a shell would otherwise interpret; the single
// quotes keep them together as one argument.
const Command kOutputChain{
    "sh",
    {"-c",
     "nft 'add chain ip nat apt-proxy-out {type nat hook output priority -100; policy accept; "
     "comment  \"proxy for apt\";}'"}};
// Run without a shell. The address at the end is the only part of the five commands that comes
// from the caller.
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

const Command kGuardChain{
    "sh",
    {"-c",
     "nft 'add chain ip nat apt-proxy-guard {type filter hook prerouting priority -300; policy "
     "accept; comment \"proxy for apt\";}'"}};
const Command kGuardRule{"nft",
                         {"add", "rule", "ip", "nat", "apt-proxy-guard", "iifname", "!=", "lo",
                          "ip", "daddr", "127.0.0.0/8", "counter", "drop"}};

TEST(ApplyProxyRules, RunsTheFiveCommandsInOrder) {
  FakeRunner runner;
  LogCapture logs;
  ProxyChains made;
  ASSERT_TRUE(ApplyProxyRules(logs.Log(), "192.0.2.10", runner, made).ok());
  EXPECT_EQ(made, (ProxyChains{.output = true, .postrouting = true, .guard = false}));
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
  ProxyChains made;
  ASSERT_TRUE(ApplyProxyRules(log::Logger(), "192.0.2.10", runner, made).ok());
  ASSERT_TRUE(AddLocalnetGuard(log::Logger(), runner, made).ok());
  std::string line = runner.Commands()[1].args[1];
  line.replace(0, 3, "printf '[%s]'");  // "nft" -> a program that shows its arguments
  ProcessRunner sh(SteadyClock);
  Result<std::string> out = sh.ExecuteGetStdout({"sh", {"-c", line}});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out,
            "[add chain ip nat apt-proxy-out {type nat hook output priority -100; policy accept; "
            "comment  \"proxy for apt\";}]");
  line = runner.Commands()[5].args[1];
  line.replace(0, 3, "printf '[%s]'");
  out = sh.ExecuteGetStdout({"sh", {"-c", line}});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out,
            "[add chain ip nat apt-proxy-guard {type filter hook prerouting priority -300; policy "
            "accept; comment \"proxy for apt\";}]");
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
    ProxyChains made;
    Error err = ApplyProxyRules(logs.Log(), address, runner, made);
    EXPECT_EQ(made, (ProxyChains{.output = true})) << address;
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
  ProxyChains made;  // what the failing step leaves behind
};

class ApplyProxyRulesFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ApplyProxyRulesFailure, LogsAndReturnsTheErrorUnchanged) {
  const FailureCase& c = GetParam();
  FakeRunner runner;
  runner.On(c.failing, Reply::Fail("Error: syntax error\n"));
  LogCapture logs;
  ProxyChains made;
  Error err = ApplyProxyRules(logs.Log(), "192.0.2.10", runner, made);
  if (err.ok()) {
    err = AddLocalnetGuard(logs.Log(), runner, made);
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(made, c.made);
  EXPECT_EQ(err.Message(), "Error: syntax error\n");
  EXPECT_EQ(runner.Commands().size(), c.commands);
  EXPECT_EQ(runner.Commands().back(), c.failing);
  EXPECT_EQ(logs.Lines().back(), c.error_line + "|error=Error: syntax error\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ApplyProxyRulesFailure,
    ::testing::Values(
        FailureCase{"Table", kAddTable, 1, "error|failed to crete new table", {}},
        FailureCase{"OutputChain", kOutputChain, 2, "error|failed to crete new chain", {}},
        FailureCase{"OutputRule",
                    kOutputRule,
                    3,
                    "error|failed to create nftables OUTPUT rules",
                    {.output = true}},
        FailureCase{
            "PostChain", kPostChain, 4, "error|failed to crete new chain", {.output = true}},
        FailureCase{"PostRule",
                    kPostRule,
                    5,
                    "error|failed to create nftables POSTROUTING rules",
                    {.output = true, .postrouting = true}},
        FailureCase{"GuardChain",
                    kGuardChain,
                    6,
                    "error|failed to create guard chain",
                    {.output = true, .postrouting = true}},
        FailureCase{"GuardRule",
                    kGuardRule,
                    7,
                    "error|failed to create nftables guard rule",
                    {.output = true, .postrouting = true, .guard = true}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(AddLocalnetGuard, DropsLoopbackDestinationsFromEveryOtherInterface) {
  FakeRunner runner;
  LogCapture logs;
  ProxyChains made;
  ASSERT_TRUE(AddLocalnetGuard(logs.Log(), runner, made).ok());
  EXPECT_THAT(runner.Commands(), ElementsAre(kGuardChain, kGuardRule));
  EXPECT_EQ(made, (ProxyChains{.guard = true}));
  EXPECT_THAT(logs.Lines(),
              ElementsAre("info|trying to create guard chain", "info|trying to create guard rule"));
}

TEST(DeleteProxyChain, DeletesOneChainAndKeepsTheTable) {
  const struct {
    ProxyChain chain;
    const char* name;
    const char* what;
  } cases[] = {
      {ProxyChain::kOutput, "apt-proxy-out", "OUTPUT"},
      {ProxyChain::kPostrouting, "apt-proxy-post", "POSTROUTING"},
      {ProxyChain::kGuard, "apt-proxy-guard", "guard"},
  };
  for (const auto& c : cases) {
    FakeRunner runner;
    LogCapture logs;
    ASSERT_TRUE(DeleteProxyChain(logs.Log(), runner, c.chain).ok());
    EXPECT_THAT(runner.Commands(),
                ElementsAre(Command{"nft", {"delete", "chain", "ip", "nat", c.name}}));
    EXPECT_THAT(logs.Lines(),
                ElementsAre(std::string("info|trying to delete ") + c.what + " chain"));

    FakeRunner failing;
    failing.OnProgram("nft", Reply::Fail("Error: No such file or directory\n"));
    LogCapture failed_logs;
    EXPECT_EQ(DeleteProxyChain(failed_logs.Log(), failing, c.chain).Message(),
              "Error: No such file or directory\n");
    EXPECT_EQ(failed_logs.Lines().back(), std::string("error|failed to delete ") + c.what +
                                              " chain|error=Error: No such file or directory\n");
  }
}

// nft's own listing of the table, as nftables 1.0.6 prints it.
TEST(ListProxyChains, FindsTheDaemonsChainsInTheListing) {
  FakeRunner runner;
  runner.On({"nft", {"list", "table", "ip", "nat"}},
            Reply::Ok("table ip nat {\n"
                      "\tchain apt-proxy-out {\n"
                      "\t\tcomment \"proxy for apt\"\n"
                      "\t\ttype nat hook output priority -100; policy accept;\n"
                      "\t}\n"
                      "\n"
                      "\tchain apt-proxy-guard {\n"
                      "\t\tcomment \"proxy for apt\"\n"
                      "\t\ttype filter hook prerouting priority raw; policy accept;\n"
                      "\t\tiifname != \"lo\" ip daddr 127.0.0.0/8 counter packets 0 bytes 0 drop\n"
                      "\t}\n"
                      "\n"
                      "\tchain apt-proxy-postx {\n"
                      "\t}\n"
                      "}\n"));
  Result<ProxyChains> found = ListProxyChains(runner);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, (ProxyChains{.output = true, .postrouting = false, .guard = true}));

  FakeRunner no_table;
  no_table.OnProgram("nft", Reply::Fail("Error: No such file or directory\n"));
  EXPECT_FALSE(ListProxyChains(no_table).ok());
}

}  // namespace
}  // namespace vq::host
