#include "history/task_history.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/state_file.h"
#include "util/read_file.h"

namespace vq::history {

TaskHistory::TaskHistory(log::Logger log, const host::HostEnv& host)
    : log_(std::move(log)), host_(host) {
  // Runs without mu_, since no other thread can have the object yet. The host environment is held
  // by reference and must outlive this object.
  Load();
}

void TaskHistory::Load() {
  const std::string path = host_.Under(kHistoryPath);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return;
  }
  Error unusable;
  if (Result<std::string> text = ReadFile(path, kHistoryPath); !text.ok()) {
    unusable = text.error();
  } else if (Result<std::vector<TaskRecord>> records = DecodeHistory(*text); !records.ok()) {
    unusable = records.error();
  } else {
    records_ = std::move(*records);
  }
  if (!unusable.ok()) {
    // Kept for a look by hand; the next save starts a new file.
    const std::string bad = std::string(kHistoryPath) + ".bad";
    std::filesystem::rename(path, host_.Under(bad), ec);
    log_.Warn("starting a new task history", "path", std::string(kHistoryPath), "kept_as", bad,
              log::NamedError(Error::Wrap("unusable task history", unusable)));
    return;
  }
  bool interrupted = false;
  for (TaskRecord& r : records_) {
    next_seq_ = std::max(next_seq_, r.seq + 1);
    if (r.state == kStateRunning || r.state == kStateWaiting) {
      r.state = kStateInterrupted;
      interrupted = true;
    }
  }
  if (interrupted) {
    Save();
  }
}

void TaskHistory::Save() {
  if (Error err = files::WriteStateFile(host_, kHistoryPath, EncodeHistory(records_)); !err.ok()) {
    log_.Warn("failed to write the task history", log::NamedError(err));
  }
}

void TaskHistory::Started(const tasks::TaskCall& call) {
  Started(call.serial,
          {.task_id = std::string(call.task_id),
           .kind = std::string(call.kind),
           .peer = std::string(call.peer),
           .client = std::string(call.client)},
          call.waiting);
}

void TaskHistory::Ended(const tasks::TaskCall& call, const tasks::TaskEnd& end) {
  Ended(call.serial, end.code, std::string(end.message), std::string(end.stopped_at));
}

void TaskHistory::Started(std::uint64_t call, TaskRecord task, bool waiting) {
  const std::string started = TimeText(host_.clock());
  std::lock_guard lock(mu_);
  task.seq = next_seq_++;
  task.started = started;
  task.state = waiting ? kStateWaiting : kStateRunning;
  seq_of_call_[call] = task.seq;
  records_.push_back(std::move(task));
  KeepRecent(records_);
  Save();
}

TaskRecord* TaskHistory::RecordOf(std::uint64_t call) {
  const auto seq = seq_of_call_.find(call);
  if (seq == seq_of_call_.end()) {
    return nullptr;
  }
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const TaskRecord& r) { return r.seq == seq->second; });
  return it == records_.end() ? nullptr : &*it;
}

void TaskHistory::Admitted(std::uint64_t call) {
  std::lock_guard lock(mu_);
  if (TaskRecord* record = RecordOf(call); record != nullptr) {
    record->state = kStateRunning;
    Save();
  }
}

void TaskHistory::Ended(std::uint64_t call, std::uint32_t code, const std::string& message,
                        const std::string& stopped_at) {
  const std::string ended = TimeText(host_.clock());
  std::lock_guard lock(mu_);
  TaskRecord* record = RecordOf(call);
  seq_of_call_.erase(call);
  if (record == nullptr) {
    return;
  }
  record->state = kStateEnded;
  record->ended = ended;
  record->code = code;
  record->message = message;
  record->stopped_at = stopped_at;
  Save();
}

}  // namespace vq::history
