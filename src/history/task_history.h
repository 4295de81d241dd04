// The daemon's side of the task history file (history_file.h): records each task
// as it starts and as it ends.
//
//   TaskHistory history(log, host);        // loads the file, marks open entries
//   history.Started(1, {.task_id = "r-1", .kind = "RebootNode", .peer = peer});
//   history.Ended(1, 0, "reboot scheduled in 1 minute");
//
// As a tasks::TaskObserver it records the calls that the service tells it of.
//
// Each change rewrites the whole file (the tasks that KeepRecent keeps) atomically,
// mode 0600, so that a crash leaves the file before or after the change, never a
// broken record. Tasks run concurrently: the calls are serialised.
//
// At construction, tasks that the file shows waiting or running were left by a daemon that
// died; they become "interrupted". A file that cannot be read or decoded is kept
// aside as tasks.jsonl.bad with a warning, and the history starts afresh. Failing
// writes are warned of and never fail a task.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "tasks/task_observer.h"

namespace vq::history {

class TaskHistory final : public tasks::TaskObserver {
 public:
  TaskHistory(log::Logger log, const host::HostEnv& host);

  // Records a task as running, or as waiting when `waiting`, stamped with the
  // host's clock. `call` names the call for Admitted and Ended; seq, started and
  // state of `task` are set here.
  void Started(std::uint64_t call, TaskRecord task, bool waiting = false);
  // Records that the call's waiting task runs now.
  void Admitted(std::uint64_t call);
  // Records the end of the call's task; a call that is no longer in the history
  // (pushed out by newer ones) is passed over.
  void Ended(std::uint64_t call, std::uint32_t code, const std::string& message,
             const std::string& stopped_at = {});

  void Started(const tasks::TaskCall& call) override;
  void Admitted(const tasks::TaskCall& call) override { Admitted(call.serial); }
  void Ended(const tasks::TaskCall& call, const tasks::TaskEnd& end) override;

 private:
  void Load();
  void Save();
  // The record of `call`, or null when it is no longer in the history (pushed
  // out by newer ones). Takes mu_ held.
  TaskRecord* RecordOf(std::uint64_t call);

  log::Logger log_;
  const host::HostEnv& host_;
  std::mutex mu_;
  std::vector<TaskRecord> records_;
  std::uint64_t next_seq_ = 1;
  std::map<std::uint64_t, std::uint64_t> seq_of_call_;
};

}  // namespace vq::history
