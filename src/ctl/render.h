// Offline rendering: the whole node file set of an install or package-update task,
// written into a directory by the daemon's own writers, without touching the host.
//
//   RenderOptions opts{.task_file = "task.yaml", .templates_dir = "templates",
//                      .out_dir = "/tmp/node", .cpus = 8, .memory_mib = 15996};
//   int status = Render(opts, std::cerr);
//   // /tmp/node/etc/containerd/config.toml, /tmp/node/etc/kubernetes/..., ...
//
// The files land under `out_dir` at the node's paths with the node's modes, filled
// exactly as the install task fills them, with a new node identifier unless one is
// given. Reservations come from `cpus` and `memory_mib` when given, otherwise from
// this machine's /proc. No host program runs: one that a writer tried would fail
// the rendering. On failure the writers' log lines and the error are printed, with
// the templates named by their paths under `templates_dir` and, where the template
// engine names one, the failing template's file and line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace vq::ctl {

struct RenderOptions {
  std::string task_file;  // "-": standard input
  std::string templates_dir;
  std::string out_dir;
  std::optional<std::int64_t> cpus;
  std::optional<std::int64_t> memory_mib;
  std::string node_uuid;  // empty: a new one
};

// The exit status (exit_status.h): kExitUsage for a bad task file, kExitFailed
// when the rendering fails.
int Render(const RenderOptions& opts, std::ostream& err);

}  // namespace vq::ctl
