// The task history file, /var/lib/vq-node-adm/tasks.jsonl: one JSON object per
// task, oldest first, that the daemon writes and `vq-node-admctl history` reads.
//
//   {"seq":7,"task_id":"r-1","kind":"RebootNode","peer":"ipv4:10.0.0.7:41234",
//    "client":"CN=control-plane","started":"2026-12-16T04:18:14.123Z",
//    "state":"ended","ended":"2026-12-16T04:18:14.130Z","code":0,
//    "message":"reboot scheduled in 1 minute"}
//
// A task that arrived while another ran is "waiting" until its turn, then
// "running" until it ends; one that a previous run of the daemon left
// running is "interrupted" (that daemon died before the task answered). "ended",
// "code" and "message" are present only for an ended task, and "stopped_at", the
// step at which it stopped ("install_node_packages"), only for one that ended
// with a code other than 0.
//
//   Result<std::vector<TaskRecord>> records = DecodeHistory(text);
//   std::string text = EncodeHistory(*records);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vq::history {

// In the daemon's state directory (files/state_file.h).
inline constexpr std::string_view kHistoryPath = "/var/lib/vq-node-adm/tasks.jsonl";
// The file keeps the last this many tasks, and besides them the last
// kHistoryKindLimit of each kind: a run of one kind (two hundred reboots) must not
// push out the last install.
inline constexpr std::size_t kHistoryLimit = 200;
inline constexpr std::size_t kHistoryKindLimit = 20;

inline constexpr std::string_view kStateWaiting = "waiting";
inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStateEnded = "ended";
inline constexpr std::string_view kStateInterrupted = "interrupted";

struct TaskRecord {
  std::uint64_t seq = 0;  // numbers the tasks of this node from 1, across restarts
  std::string task_id = {};
  std::string kind = {};    // "InstallNodeComponents", ...
  std::string peer = {};    // the caller's address
  std::string client = {};  // the client certificate's subject, or ""
  std::string started = {};
  std::string state = {};  // kStateWaiting, kStateRunning, kStateEnded or kStateInterrupted
  std::string ended = {};  // when ended
  std::uint32_t code = 0;
  std::string message = {};
  std::string stopped_at = {};  // when ended without success: the step (tasks/stop_steps.h)

  bool operator==(const TaskRecord&) const = default;
};

// Drops from `records` (oldest first) every record that is neither among the last
// kHistoryLimit nor among the last kHistoryKindLimit of its kind.
void KeepRecent(std::vector<TaskRecord>& records);

// One line per record.
std::string EncodeHistory(const std::vector<TaskRecord>& records);

// The one-line JSON object of a record, without the line's end.
std::string EncodeRecord(const TaskRecord& record);

// Fails on the first line that is not a record: "line 3: ..." with the decoder's
// cause. Empty lines are passed over.
Result<std::vector<TaskRecord>> DecodeHistory(std::string_view text);

// A point in time as the file writes it: UTC with milliseconds,
// "2026-12-16T04:18:14.123Z".
std::string TimeText(std::chrono::system_clock::time_point t);

}  // namespace vq::history
