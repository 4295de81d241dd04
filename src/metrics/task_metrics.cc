#include "metrics/task_metrics.h"

#include "files/atomic_write.h"

namespace vq::metrics {

TaskMetricsFile::TaskMetricsFile(log::Logger log, const host::HostEnv& host, std::string path,
                                 std::string version,
                                 std::optional<std::string> unauthenticated_listener)
    : log_(std::move(log)), host_(host), path_(std::move(path)) {
  metrics_.version = std::move(version);
  metrics_.unauthenticated_listener = std::move(unauthenticated_listener);
  std::lock_guard lock(mu_);
  Write();
}

void TaskMetricsFile::Started(std::uint64_t call, bool waiting) {
  const std::chrono::steady_clock::time_point now = host_.monotonic();
  std::lock_guard lock(mu_);
  calls_[call] = {.since = now, .running = !waiting};
  if (!waiting) {
    ++metrics_.running;
    Write();
  }
}

void TaskMetricsFile::Admitted(std::uint64_t call) {
  const std::chrono::steady_clock::time_point now = host_.monotonic();
  std::lock_guard lock(mu_);
  const auto waiting = calls_.find(call);
  if (waiting == calls_.end() || waiting->second.running) {
    return;
  }
  waiting->second = {.since = now, .running = true};
  ++metrics_.running;
  Write();
}

void TaskMetricsFile::Ended(std::uint64_t call, const std::string& kind, std::uint32_t code) {
  const std::chrono::steady_clock::time_point now = host_.monotonic();
  const std::chrono::system_clock::time_point end = host_.clock();
  std::lock_guard lock(mu_);
  const auto found = calls_.find(call);
  if (found == calls_.end()) {
    return;
  }
  LastTask& last = metrics_.last[kind];
  last.duration_seconds = std::chrono::duration<double>(now - found->second.since).count();
  last.end_time_seconds = std::chrono::duration<double>(end.time_since_epoch()).count();
  if (found->second.running) {
    --metrics_.running;
  }
  calls_.erase(found);
  ++metrics_.tasks_total[{kind, code}];
  Write();
}

void TaskMetricsFile::Write() {
  if (path_.empty()) {
    return;
  }
  // Readable by the node exporter, which need not run as root.
  Error err = files::WriteFileAtomically(host_, path_, RenderMetrics(metrics_), {.perm = 0644});
  if (!err.ok() && !failing_) {
    log_.Warn("failed to write the metrics file; trying again after each task", "path", path_,
              log::NamedError(err));
  } else if (err.ok() && failing_) {
    log_.Info("metrics file written again", "path", path_);
  }
  failing_ = !err.ok();
}

}  // namespace vq::metrics
