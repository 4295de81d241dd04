// `vq-node-admctl preflight`: read-only checks of a node before a kubelet joins it.
//
//   std::vector<PreflightCheck> checks = RunPreflight(env);
//   int status = Preflight(env, {.json = true}, std::cout);
//
// Each check ends PASS, WARN (the kubelet may run, but something deserves a look)
// or FAIL (the join would break or the node is not as the daemon left it), with
// its reason in one line. In order:
//   swap                                      no active swap in /proc/swaps
//   cgroup-v2                                 /sys/fs/cgroup is the unified hierarchy
//   module-overlay, module-br_netfilter       loaded (or built into the kernel)
//   sysctl-net.ipv4.ip_forward,
//   sysctl-net.bridge.bridge-nf-call-iptables 1
//   disk-/var/lib                             free space: FAIL below 2 GiB, WARN below 10 GiB
//   port-6443, port-10250                     haproxy's frontend and the kubelet's port:
//                                             free, or held by haproxy and the kubelet
//   clock                                     synchronised (timedatectl; WARN when not)
//   dpkg                                      no interrupted run, `dpkg --audit` silent
//   route                                     none of the daemon's chains (apt-proxy-out,
//                                             apt-proxy-post, apt-proxy-guard) in ip nat,
//                                             route_localnet 0 (WARN while the task
//                                             history shows a task running)
// The host programs (ss, timedatectl, dpkg, nft) run through `env.runner`; files
// (the task history among them) are read under `env.root` and `env.proc`.
// Nothing is written.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_env.h"

namespace vq::ctl {

enum class Verdict { kPass, kWarn, kFail };

struct PreflightCheck {
  std::string name;
  Verdict verdict = Verdict::kPass;
  std::string reason;
};

struct PreflightOptions {
  bool json = false;
};

// "PASS", "WARN", "FAIL".
const char* VerdictName(Verdict verdict);

std::vector<PreflightCheck> RunPreflight(const host::HostEnv& env);

// The verdict of `available` free bytes in /var/lib.
PreflightCheck DiskCheck(std::uint64_t available);

// Prints the checks, a line each ("PASS  swap  no swap in use") and a summary, or
// with `json` one object {"checks": [{"name", "result", "reason"}...], "failed": N,
// "warned": N}. Exit status kExitDone when no check failed, kExitDiffers (1) otherwise.
int Preflight(const host::HostEnv& env, const PreflightOptions& opts, std::ostream& out);

// Preflight of this machine: "/" and "/proc", the host programs through the
// process runner.
int PreflightOnNode(const PreflightOptions& opts, std::ostream& out);

}  // namespace vq::ctl
