#include "ctl/preflight.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "ctl/disk_space.h"
#include "ctl/exit_status.h"
#include "ctl/offline_render.h"
#include "ctl/text.h"
#include "history/history_file.h"
#include "host/nftables.h"
#include "host/process_runner.h"
#include "host/system_host.h"
#include "util/read_file.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kDiskFailBelow = 2 * kGiB;
constexpr std::uint64_t kDiskWarnBelow = 10 * kGiB;

// The ports that the node's services listen on: haproxy's frontend to the API
// servers (templates/haproxy.cfg.gotpl) and the kubelet's own.
struct Port {
  int number;
  std::string_view owner;
};
constexpr Port kPorts[] = {{6443, "haproxy"}, {10250, "kubelet"}};

PreflightCheck Pass(std::string name, std::string reason) {
  return {std::move(name), Verdict::kPass, std::move(reason)};
}
PreflightCheck Warn(std::string name, std::string reason) {
  return {std::move(name), Verdict::kWarn, std::move(reason)};
}
PreflightCheck Fail(std::string name, std::string reason) {
  return {std::move(name), Verdict::kFail, std::move(reason)};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) {
    fields.push_back(field);
  }
  return fields;
}

// The whole failure of a host program in one line.
std::string Why(const Error& err, std::string_view program) {
  std::string text = FirstLine(err.Message());
  return text.empty() ? std::string(program) + " failed" : text;
}

PreflightCheck SwapCheck(const host::HostEnv& env) {
  Result<std::string> swaps = ReadFile(env.Proc("swaps"), "/proc/swaps");
  if (!swaps.ok()) {
    return Warn("swap", "cannot tell: " + swaps.error().Message());
  }
  std::vector<std::string> lines = Lines(*swaps);
  // The first line is the heading.
  if (lines.size() <= 1) {
    return Pass("swap", "no swap in use");
  }
  std::vector<std::string> first = Fields(lines[1]);
  return Fail("swap", "swap in use (" + (first.empty() ? lines[1] : first[0]) +
                          "): the kubelet refuses to start with swap on");
}

PreflightCheck CgroupCheck(const host::HostEnv& env) {
  std::error_code ec;
  if (fs::exists(env.Under("/sys/fs/cgroup/cgroup.controllers"), ec)) {
    return Pass("cgroup-v2", "/sys/fs/cgroup is the unified cgroup v2 hierarchy");
  }
  return Fail("cgroup-v2",
              "/sys/fs/cgroup is not cgroup v2 (no cgroup.controllers): boot with "
              "systemd.unified_cgroup_hierarchy=1");
}

PreflightCheck ModuleCheck(const host::HostEnv& env, const std::string& module) {
  const std::string name = "module-" + module;
  std::error_code ec;
  // A built-in module has its /sys/module entry too, but no line in /proc/modules.
  if (fs::exists(env.Under("/sys/module/" + module), ec)) {
    return Pass(name, module + " is loaded");
  }
  if (Result<std::string> modules = ReadFile(env.Proc("modules")); modules.ok()) {
    for (const std::string& line : Lines(*modules)) {
      if (line.starts_with(module + ' ')) {
        return Pass(name, module + " is loaded");
      }
    }
  }
  return Fail(name, module + " is not loaded: modprobe " + module +
                        ", and list it in /etc/modules-load.d/ for the next boot");
}

PreflightCheck SysctlCheck(const host::HostEnv& env, const std::string& key) {
  const std::string name = "sysctl-" + key;
  std::string file = "sys/" + key;
  std::replace(file.begin(), file.end(), '.', '/');
  Result<std::string> value = ReadFile(env.Proc(file), "/proc/" + file);
  if (!value.ok()) {
    if (key.starts_with("net.bridge.")) {
      return Fail(name, key + " does not exist: br_netfilter is not loaded");
    }
    return Fail(name, "cannot read " + key + ": " + value.error().Message());
  }
  const std::string shown = TrimmedRight(*value);
  if (shown == "1") {
    return Pass(name, key + " = 1");
  }
  return Fail(name, key + " = " + shown + ", the kubelet's pod network needs 1");
}

PreflightCheck PortCheck(const std::vector<std::string>& listening, const Port& port) {
  const std::string name = "port-" + std::to_string(port.number);
  const std::string suffix = ':' + std::to_string(port.number);
  for (const std::string& line : listening) {
    std::vector<std::string> fields = Fields(line);
    // State, Recv-Q, Send-Q, local address:port, peer, process.
    if (fields.size() < 4 || !fields[3].ends_with(suffix)) {
      continue;
    }
    const std::size_t quote = line.find("((\"");
    if (quote == std::string::npos) {
      return Warn(name, fields[3] + " is held by a process that ss does not name (not root?)");
    }
    const std::size_t begin = quote + 3;
    const std::string holder = line.substr(begin, line.find('"', begin) - begin);
    if (holder == port.owner) {
      return Pass(name, fields[3] + " is held by " + holder);
    }
    return Fail(name, fields[3] + " is held by " + holder + ", not " + std::string(port.owner));
  }
  return Pass(name,
              "port " + std::to_string(port.number) + " is free for " + std::string(port.owner));
}

std::vector<PreflightCheck> PortChecks(const host::HostEnv& env) {
  Result<std::string> listening = env.runner.ExecuteGetStdout(
      {"ss", {"-H", "--listening", "--tcp", "--numeric", "--processes"}});
  std::vector<PreflightCheck> checks;
  for (const Port& port : kPorts) {
    if (!listening.ok()) {
      checks.push_back(Warn("port-" + std::to_string(port.number),
                            "cannot list the listening sockets: " + Why(listening.error(), "ss")));
    } else {
      checks.push_back(PortCheck(Lines(*listening), port));
    }
  }
  return checks;
}

PreflightCheck ClockCheck(const host::HostEnv& env) {
  Result<std::string> synced = env.runner.ExecuteGetStdout(
      {"timedatectl", {"show", "--property=NTPSynchronized", "--value"}});
  if (!synced.ok()) {
    return Warn("clock", "cannot tell: " + Why(synced.error(), "timedatectl"));
  }
  if (TrimmedRight(*synced) == "yes") {
    return Pass("clock", "the system clock is synchronised");
  }
  return Warn("clock",
              "the system clock is not synchronised: certificates may look not yet valid "
              "or expired");
}

PreflightCheck DpkgCheck(const host::HostEnv& env) {
  // A run cut short leaves its journal behind; dpkg --audit does not report it.
  std::error_code ec;
  for (auto it = fs::directory_iterator(env.Under("/var/lib/dpkg/updates"), ec);
       !ec && it != fs::end(it); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.empty() && std::all_of(file.begin(), file.end(), ::isdigit)) {
      return Fail("dpkg",
                  "dpkg was interrupted (its journal is in /var/lib/dpkg/updates): "
                  "dpkg --configure -a repairs it");
    }
  }
  Result<std::string> audit = env.runner.ExecuteGetStdout({"dpkg", {"--audit"}});
  if (!audit.ok()) {
    return Fail("dpkg", "dpkg --audit: " + Why(audit.error(), "dpkg --audit"));
  }
  if (const std::string found = FirstLine(*audit); !found.empty()) {
    return Fail("dpkg", "dpkg --audit: " + found);
  }
  return Pass("dpkg", "dpkg's state is clean");
}

// The tasks that the history shows running ("InstallNodeComponents inst-1"), or
// nothing when there are none or the history cannot be read.
std::string RunningTasks(const host::HostEnv& env) {
  const std::string path(history::kHistoryPath);
  Result<std::string> text = ReadFile(env.Under(path), path);
  if (!text.ok()) {
    return {};
  }
  Result<std::vector<history::TaskRecord>> records = history::DecodeHistory(*text);
  if (!records.ok()) {
    return {};
  }
  std::string running;
  for (const history::TaskRecord& r : *records) {
    if (r.state == history::kStateRunning) {
      running += (running.empty() ? "" : ", ") + r.kind + ' ' + r.task_id;
    }
  }
  return running;
}

PreflightCheck RouteCheck(const host::HostEnv& env) {
  std::vector<std::string> open;
  Result<host::ProxyChains> chains = host::ListProxyChains(env.runner);
  if (chains.ok()) {
    for (const auto& [made, name] : {std::pair{chains->output, "apt-proxy-out"},
                                     std::pair{chains->postrouting, "apt-proxy-post"},
                                     std::pair{chains->guard, "apt-proxy-guard"}}) {
      if (made) {
        open.push_back(std::string("chain ip nat ") + name);
      }
    }
  } else if (chains.error().Message().find("No such file or directory") == std::string::npos) {
    // nft's answer when there is no table ip nat is the one failure that says
    // "no chains".
    return Warn("route", "cannot list table ip nat: " + Why(chains.error(), "nft"));
  }
  Result<std::string> localnet = ReadFile(env.Proc("sys/net/ipv4/conf/all/route_localnet"),
                                          "/proc/sys/net/ipv4/conf/all/route_localnet");
  if (localnet.ok() && TrimmedRight(*localnet) != "0") {
    open.push_back("net.ipv4.conf.all.route_localnet = " + TrimmedRight(*localnet));
  }
  if (open.empty()) {
    return Pass("route", "the package manager's temporary route is closed");
  }
  std::string what = open[0];
  for (std::size_t i = 1; i < open.size(); ++i) {
    what += ", " + open[i];
  }
  const std::string reason = "the package manager's temporary route is open (" + what + ")";
  // An install or package update keeps it open while it runs.
  if (const std::string running = RunningTasks(env); !running.empty()) {
    return Warn("route", reason + " while " + running + " runs");
  }
  return Fail("route", reason + ": no task is running, so one that did not finish left it");
}

}  // namespace

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "PASS";
    case Verdict::kWarn:
      return "WARN";
    case Verdict::kFail:
      return "FAIL";
  }
  return "FAIL";
}

PreflightCheck DiskCheck(std::uint64_t available) {
  const std::string free = BytesText(available) + " free in /var/lib";
  if (available < kDiskFailBelow) {
    return Fail("disk-/var/lib", free + ", below 2 GiB");
  }
  if (available < kDiskWarnBelow) {
    return Warn("disk-/var/lib", free + ", below 10 GiB: images may soon be evicted");
  }
  return Pass("disk-/var/lib", free);
}

std::vector<PreflightCheck> RunPreflight(const host::HostEnv& env) {
  std::vector<PreflightCheck> checks;
  checks.push_back(SwapCheck(env));
  checks.push_back(CgroupCheck(env));
  checks.push_back(ModuleCheck(env, "overlay"));
  checks.push_back(ModuleCheck(env, "br_netfilter"));
  checks.push_back(SysctlCheck(env, "net.ipv4.ip_forward"));
  checks.push_back(SysctlCheck(env, "net.bridge.bridge-nf-call-iptables"));
  if (Result<DiskSpace> space = DiskSpaceOf(env, "/var/lib"); space.ok()) {
    checks.push_back(DiskCheck(space->available));
  } else {
    checks.push_back(Fail("disk-/var/lib", space.error().Message()));
  }
  for (PreflightCheck& check : PortChecks(env)) {
    checks.push_back(std::move(check));
  }
  checks.push_back(ClockCheck(env));
  checks.push_back(DpkgCheck(env));
  checks.push_back(RouteCheck(env));
  return checks;
}

int Preflight(const host::HostEnv& env, const PreflightOptions& opts, std::ostream& out) {
  const std::vector<PreflightCheck> checks = RunPreflight(env);
  const auto count = [&checks](Verdict v) {
    return std::count_if(checks.begin(), checks.end(),
                         [v](const PreflightCheck& c) { return c.verdict == v; });
  };
  const auto failed = count(Verdict::kFail);
  const auto warned = count(Verdict::kWarn);
  if (opts.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PreflightCheck& c : checks) {
      list.push_back({{"name", c.name}, {"result", VerdictName(c.verdict)}, {"reason", c.reason}});
    }
    const nlohmann::ordered_json doc = {
        {"checks", std::move(list)}, {"failed", failed}, {"warned", warned}};
    // Host texts are not always UTF-8; replace what is not rather than fail.
    out << doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    std::size_t width = 0;
    for (const PreflightCheck& c : checks) {
      width = std::max(width, c.name.size());
    }
    for (const PreflightCheck& c : checks) {
      out << VerdictName(c.verdict) << "  " << c.name << std::string(width - c.name.size() + 2, ' ')
          << c.reason << '\n';
    }
    out << checks.size() << " checks: " << failed << " failed, " << warned << " warned\n";
  }
  return failed == 0 ? kExitDone : kExitPreflightFailed;
}

int PreflightOnNode(const PreflightOptions& opts, std::ostream& out) {
  host::ProcessRunner runner(host::SteadyClock);
  return Preflight(ClientHost(runner, "/", host::NewUUID), opts, out);
}

}  // namespace vq::ctl
