// Task records of each state for the tests of the history file and of its reader
// in the client.
#pragma once

#include <vector>

#include "history/history_file.h"

namespace vq::history {

// An ended install with a client certificate and a message to escape, a reboot
// cut off by the daemon's death, and a running reboot without a task identifier.
inline std::vector<TaskRecord> SampleRecords() {
  return {
      {.seq = 8,
       .task_id = "inst-1",
       .kind = "InstallNodeComponents",
       .peer = "ipv4:10.0.0.7:41234",
       .client = "CN=cp",
       .started = "2026-12-16T04:18:14.123Z",
       .state = "ended",
       .ended = "2026-12-16T04:20:01.000Z",
       .code = 13,
       .message = "failed \"quoted\"",
       .stopped_at = "install_node_packages"},
      {.seq = 9,
       .task_id = "r-1",
       .kind = "RebootNode",
       .peer = "unix:",
       .started = "2026-12-16T04:21:00.000Z",
       .state = "interrupted"},
      {.seq = 10, .kind = "RebootNode", .peer = "ipv6:[::1]:1", .state = "running"},
  };
}

}  // namespace vq::history
