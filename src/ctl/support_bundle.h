// `vq-node-admctl support-bundle`: one tar.gz with what a support team needs to
// see of a node, made on the node without changing anything on it.
//
//   int status = SupportBundle(env, {.out = "bundle.tar.gz",
//                                    .config_file = "/etc/vq-node-adm/vq-node-adm.yaml"},
//                              std::cout, std::cerr);
//
// Its entries, all under "vq-node-adm-support/", manifest.json first (each entry's
// path, source, status and size; an entry whose source failed is listed with the
// failure and left out):
//   journal/vq-node-adm.log     the daemon's journal of the last 24 hours
//   logs/daemon.log             the configured log file, its last 16 MiB
//   units/UNIT.state, .journal  systemctl show and the last 200 journal lines of
//                               containerd, haproxy, kubelet, rsyslog and the daemon
//   packages/                   every package's state, version and hold (dpkg-query),
//                               apt-mark showhold, dpkg --audit
//   node-files/modes.txt        mode, owner and size of every node file
//   node-files/diff.txt         the drift check's output (diff.h)
//   node-files/node-files.json  the saved node record, token and CA REDACTED
//   history/tasks.jsonl         the task history
//   metrics/vq_node_adm.prom    the metrics file of the configuration
//   config/vq-node-adm.yaml     the daemon's configuration
//   network/                    the daemon's chains apt-proxy-out, apt-proxy-post and
//                               apt-proxy-guard of ip nat, route_localnet
//   system/                     kernel, OS release, /proc/meminfo, free disk of /,
//                               /var/lib and /etc
// Every text goes through the Redactor (redact.h) with the saved record's token and
// CA as secrets: no bootstrap token, key or certificate leaves the node.
//
// The file is made with mode 0600 and never replaces one: an existing `out` is an
// error before anything is read. A failure leaves no partial file behind.
#pragma once

#include <ostream>
#include <string>

#include "host/host_env.h"

namespace vq::ctl {

struct SupportBundleOptions {
  std::string out{};          // empty: vq-node-adm-support-HOST-YYYYMMDDTHHMMSSZ.tar.gz
  std::string config_file{};  // the daemon's configuration, read at its real path
};

// Exit status kExitDone with the bundle's path on `out`; kExitUsage when `out`
// exists; kExitFailed with one line on `err` when the bundle cannot be written.
int SupportBundle(const host::HostEnv& env, const SupportBundleOptions& opts, std::ostream& out,
                  std::ostream& err);

// The bundle of this machine: "/" and "/proc", the host programs through the
// process runner.
int SupportBundleOnNode(const SupportBundleOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace vq::ctl
