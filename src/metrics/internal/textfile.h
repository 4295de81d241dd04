// The daemon's metrics in the Prometheus text format, for the node exporter's
// textfile collector:
//
//   vq_node_adm_tasks_total{kind,code}                  counter, since the daemon started
//   vq_node_adm_last_task_duration_seconds{kind}        gauge
//   vq_node_adm_last_task_end_time_seconds{kind}        gauge, Unix time
//   vq_node_adm_tasks_running                           gauge
//   vq_node_adm_build_info{version}                     gauge, always 1
//   vq_node_adm_unauthenticated_listener{address}       gauge, 1 while plain text is
//                                                       served beyond loopback
//
//   TaskMetrics m{.version = "0.1.0"};
//   std::string text = RenderMetrics(m);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vq::metrics {

struct LastTask {
  double duration_seconds = 0;
  double end_time_seconds = 0;
};

struct TaskMetrics {
  std::string version = {};
  std::int64_t running = 0;
  std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> tasks_total = {};  // by kind, code
  std::map<std::string, LastTask> last = {};                                        // by kind
  // The address served in plain text beyond loopback; nothing otherwise.
  std::optional<std::string> unauthenticated_listener = {};
};

// Every family with its HELP and TYPE lines, series in order of their labels.
std::string RenderMetrics(const TaskMetrics& m);

}  // namespace vq::metrics
