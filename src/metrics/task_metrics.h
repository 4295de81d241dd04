// Keeps the daemon's task metrics (textfile.h) and writes them to the textfile
// collector's file as the daemon starts and after each task's start and end.
//
//   TaskMetricsFile metrics(log, host, cfg.Metrics.Textfile, kBuildVersion);
//   metrics.Started(1);
//   metrics.Ended(1, "RebootNode", 0);
//
// As a tasks::TaskObserver it counts the calls that the service tells it of.
//
// Each write replaces the file atomically, so the collector never reads half of
// it. An empty path writes nothing. A write that fails (no node exporter, so no
// directory) is warned of once and never fails a task; the next success says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/host_env.h"
#include "log/logger.h"
#include "metrics/internal/textfile.h"
#include "tasks/task_observer.h"

namespace vq::metrics {

class TaskMetricsFile final : public tasks::TaskObserver {
 public:
  // Writes the file at once: build information, the listener served in plain
  // text beyond loopback when there is one, and no task running.
  TaskMetricsFile(log::Logger log, const host::HostEnv& host, std::string path, std::string version,
                  std::optional<std::string> unauthenticated_listener = std::nullopt);

  // `call` matches an end to its start (the server's call serial). A call that
  // waits for its turn counts as running, and its duration begins, once admitted.
  void Started(std::uint64_t call, bool waiting = false);
  void Admitted(std::uint64_t call);
  void Ended(std::uint64_t call, const std::string& kind, std::uint32_t code);

  void Started(const tasks::TaskCall& call) override { Started(call.serial, call.waiting); }
  void Admitted(const tasks::TaskCall& call) override { Admitted(call.serial); }
  void Ended(const tasks::TaskCall& call, const tasks::TaskEnd& end) override {
    Ended(call.serial, std::string(call.kind), end.code);
  }

 private:
  void Write();

  log::Logger log_;
  const host::HostEnv& host_;
  const std::string path_;
  std::mutex mu_;
  TaskMetrics metrics_;
  struct Call {
    std::chrono::steady_clock::time_point since;  // its start, or its admission
    bool running;
  };
  std::map<std::uint64_t, Call> calls_;
  bool failing_ = false;
};

}  // namespace vq::metrics
