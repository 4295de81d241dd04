#include "ctl/preflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ctl/exit_status.h"
#include "history/history_file.h"
#include "support/fake_host.h"

namespace vq::ctl {
namespace {

using ::testing::HasSubstr;
using testing::Reply;

constexpr const char* kListening =
    "LISTEN 0 4096 127.0.0.1:6443 0.0.0.0:* users:((\"haproxy\",pid=812,fd=7))\n"
    "LISTEN 0 4096 *:10250 *:* users:((\"kubelet\",pid=901,fd=20))\n"
    "LISTEN 0 128 127.0.0.1:50051 0.0.0.0:* users:((\"vq-node-adm\",pid=77,fd=9))\n";
constexpr const char* kNoTable = "Error: No such file or directory\nlist table ip nat\n";

// A node ready for a kubelet, with haproxy and the kubelet already on their ports.
struct ReadyNode {
  ReadyNode() {
    host.WriteFile("/proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    host.WriteFile("/proc/modules",
                   "br_netfilter 32768 0 - Live 0x0\nbridge 311296 1 br_netfilter\n");
    host.WriteFile("/proc/sys/net/ipv4/ip_forward", "1\n");
    host.WriteFile("/proc/sys/net/bridge/bridge-nf-call-iptables", "1\n");
    host.WriteFile("/proc/sys/net/ipv4/conf/all/route_localnet", "0\n");
    host.WriteFile("/sys/fs/cgroup/cgroup.controllers", "cpuset cpu io memory pids\n");
    host.WriteFile("/sys/module/overlay/parameters/metacopy", "N\n");
    std::filesystem::create_directories(host.Under("/var/lib/dpkg/updates"));
    host.Runner()
        .OnProgram("ss", Reply::Ok(kListening))
        .OnProgram("timedatectl", Reply::Ok("yes\n"))
        .OnProgram("dpkg", Reply::Ok())
        .OnProgram("nft", Reply::Fail(kNoTable));
  }

  PreflightCheck Find(const std::string& name) {
    for (PreflightCheck& c : RunPreflight(host.Env())) {
      if (c.name == name) {
        return c;
      }
    }
    ADD_FAILURE() << "no check " << name;
    return {};
  }

  testing::FakeHost host;
};

class PreflightTest : public ::testing::Test, public ReadyNode {};

TEST_F(PreflightTest, ReadyNodePassesEveryCheckReadingOnly) {
  const std::vector<PreflightCheck> checks = RunPreflight(host.Env());
  std::vector<std::string> names;
  for (const PreflightCheck& c : checks) {
    names.push_back(c.name);
    // The free space is the test machine's own.
    if (c.name != "disk-/var/lib") {
      EXPECT_EQ(c.verdict, Verdict::kPass) << c.name << ": " << c.reason;
    }
  }
  EXPECT_THAT(names, ::testing::ElementsAre(
                         "swap", "cgroup-v2", "module-overlay", "module-br_netfilter",
                         "sysctl-net.ipv4.ip_forward", "sysctl-net.bridge.bridge-nf-call-iptables",
                         "disk-/var/lib", "port-6443", "port-10250", "clock", "dpkg", "route"));
  EXPECT_EQ(Find("port-6443").reason, "127.0.0.1:6443 is held by haproxy");
  EXPECT_THAT(host.Runner().Lines(),
              ::testing::Each(::testing::AnyOf(
                  ::testing::StartsWith("ss "), ::testing::StartsWith("timedatectl show"),
                  ::testing::Eq("dpkg --audit"), ::testing::Eq("nft list table ip nat"))));
}

struct Fault {
  const char* what;
  std::function<void(testing::FakeHost&)> make;
  const char* check;
  Verdict verdict;
  const char* reason;
};

TEST(PreflightFaultTest, EachFaultFailsOrWarnsItsCheckWithTheReason) {
  const Fault faults[] = {
      {"swap on",
       [](testing::FakeHost& h) {
         h.WriteFile("/proc/swaps",
                     "Filename\tType\tSize\tUsed\tPriority\n"
                     "/dev/vda3  partition\t2097148\t0\t-2\n");
       },
       "swap", Verdict::kFail, "swap in use (/dev/vda3)"},
      {"cgroup v1",
       [](testing::FakeHost& h) {
         std::filesystem::remove(h.Under("/sys/fs/cgroup/cgroup.controllers"));
       },
       "cgroup-v2", Verdict::kFail, "not cgroup v2"},
      {"overlay missing",
       [](testing::FakeHost& h) { std::filesystem::remove_all(h.Under("/sys/module/overlay")); },
       "module-overlay", Verdict::kFail, "overlay is not loaded"},
      {"br_netfilter missing",
       [](testing::FakeHost& h) { h.WriteFile("/proc/modules", "bridge 311296 0\n"); },
       "module-br_netfilter", Verdict::kFail, "br_netfilter is not loaded"},
      {"bridge sysctl gone",
       [](testing::FakeHost& h) { std::filesystem::remove_all(h.Under("/proc/sys/net/bridge")); },
       "sysctl-net.bridge.bridge-nf-call-iptables", Verdict::kFail,
       "does not exist: br_netfilter is not loaded"},
      {"forwarding off",
       [](testing::FakeHost& h) { h.WriteFile("/proc/sys/net/ipv4/ip_forward", "0\n"); },
       "sysctl-net.ipv4.ip_forward", Verdict::kFail, "net.ipv4.ip_forward = 0"},
      {"kubelet port taken",
       [](testing::FakeHost& h) {
         h.Runner().OnProgram(
             "ss", Reply::Ok("LISTEN 0 511 [::]:10250 [::]:* users:((\"nginx\",pid=5,fd=6))\n"));
       },
       "port-10250", Verdict::kFail, "[::]:10250 is held by nginx, not kubelet"},
      {"holder unknown",
       [](testing::FakeHost& h) {
         h.Runner().OnProgram("ss", Reply::Ok("LISTEN 0 511 127.0.0.1:6443 0.0.0.0:*\n"));
       },
       "port-6443", Verdict::kWarn, "a process that ss does not name"},
      {"ss missing",
       [](testing::FakeHost& h) { h.Runner().OnProgram("ss", Reply::Fail("not found\n")); },
       "port-6443", Verdict::kWarn, "cannot list the listening sockets: not found"},
      {"clock adrift",
       [](testing::FakeHost& h) { h.Runner().OnProgram("timedatectl", Reply::Ok("no\n")); },
       "clock", Verdict::kWarn, "not synchronised"},
      {"dpkg audit finds a package",
       [](testing::FakeHost& h) {
         h.Runner().OnProgram(
             "dpkg", Reply::Ok("The following packages are only half configured:\n kubelet\n"));
       },
       "dpkg", Verdict::kFail, "dpkg --audit: The following packages are only half configured:"},
      {"dpkg interrupted",
       [](testing::FakeHost& h) { h.WriteFile("/var/lib/dpkg/updates/0003", ""); }, "dpkg",
       Verdict::kFail, "dpkg was interrupted"},
      {"route chain left",
       [](testing::FakeHost& h) {
         h.Runner().OnProgram("nft", Reply::Ok("table ip nat {\n\tchain apt-proxy-post {\n\t}\n"
                                               "\tchain apt-proxy-guard {\n\t}\n}\n"));
       },
       "route", Verdict::kFail, "(chain ip nat apt-proxy-post, chain ip nat apt-proxy-guard)"},
      {"route_localnet left on",
       [](testing::FakeHost& h) {
         h.WriteFile("/proc/sys/net/ipv4/conf/all/route_localnet", "1\n");
       },
       "route", Verdict::kFail, "(net.ipv4.conf.all.route_localnet = 1)"},
      {"route open beside a running install",
       [](testing::FakeHost& h) {
         h.WriteFile("/proc/sys/net/ipv4/conf/all/route_localnet", "1\n");
         history::TaskRecord ended{.seq = 1,
                                   .task_id = "r-1",
                                   .kind = "RebootNode",
                                   .started = "2027-01-03T11:00:00.000Z",
                                   .state = "ended",
                                   .ended = "2027-01-03T11:00:00.010Z",
                                   .message = "ok"};
         history::TaskRecord running{.seq = 2,
                                     .task_id = "inst-1",
                                     .kind = "InstallNodeComponents",
                                     .started = "2027-01-03T11:01:00.000Z",
                                     .state = "running"};
         h.WriteFile("/var/lib/vq-node-adm/tasks.jsonl", history::EncodeHistory({ended, running}));
       },
       "route", Verdict::kWarn,
       "(net.ipv4.conf.all.route_localnet = 1) while InstallNodeComponents inst-1 runs"},
      {"nft refused",
       [](testing::FakeHost& h) {
         h.Runner().OnProgram("nft", Reply::Fail("Error: Operation not permitted\n"));
       },
       "route", Verdict::kWarn, "cannot list table ip nat: Error: Operation not permitted"},
  };
  for (const Fault& f : faults) {
    ReadyNode node;
    f.make(node.host);
    const PreflightCheck got = node.Find(f.check);
    EXPECT_EQ(got.verdict, f.verdict) << f.what << ": " << got.reason;
    EXPECT_THAT(got.reason, HasSubstr(f.reason)) << f.what;
  }
}

TEST_F(PreflightTest, JsonListsEveryCheckAndAFailureExitsOne) {
  host.WriteFile("/proc/sys/net/ipv4/ip_forward", "0\n");
  std::ostringstream out;
  const int status = Preflight(host.Env(), {.json = true}, out);
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_EQ(doc["checks"].size(), 12U);
  EXPECT_EQ(doc["checks"][4], (nlohmann::json{{"name", "sysctl-net.ipv4.ip_forward"},
                                              {"result", "FAIL"},
                                              {"reason",
                                               "net.ipv4.ip_forward = 0, the kubelet's "
                                               "pod network needs 1"}}));
  EXPECT_GE(doc["failed"].get<int>(), 1);
  EXPECT_EQ(status, kExitPreflightFailed);

  std::ostringstream text;
  EXPECT_EQ(Preflight(host.Env(), {}, text), kExitPreflightFailed);
  EXPECT_THAT(text.str(), HasSubstr("\nFAIL  sysctl-net.ipv4.ip_forward "));
  EXPECT_THAT(text.str(), HasSubstr("12 checks: "));
}

TEST(DiskCheckTest, ThresholdsAtTwoAndTenGiB) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::pair<std::uint64_t, Verdict> cases[] = {
      {0, Verdict::kFail},         {2 * kGiB - 1, Verdict::kFail},
      {2 * kGiB, Verdict::kWarn},  {10 * kGiB - 1, Verdict::kWarn},
      {10 * kGiB, Verdict::kPass},
  };
  for (const auto& [bytes, verdict] : cases) {
    EXPECT_EQ(DiskCheck(bytes).verdict, verdict) << bytes;
  }
  EXPECT_EQ(DiskCheck(3 * kGiB / 2).reason, "1.5 GiB free in /var/lib, below 2 GiB");
}

}  // namespace
}  // namespace vq::ctl
