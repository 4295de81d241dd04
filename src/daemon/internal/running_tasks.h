// The one list of the task calls that run or wait now, as the service tells it
// (tasks::TaskObserver): it owns the status line that names them and the
// descriptor that wakes the main thread when it changes, so that the main thread
// tells the service manager and decides whether it may stop for a new version.
//
//   auto running = std::make_shared<RunningTasks>();
//   EventLoop loop(host.monotonic, {{.fd = running->Fd(), .on_readable = [this] {
//     running->TakeChange();
//     manager.notify("STATUS=" + running->Status());
//   }}});
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/internal/status_line.h"
#include "tasks/task_observer.h"
#include "util/unique_fd.h"

namespace vq::daemon {

class RunningTasks final : public tasks::TaskObserver {
 public:
  RunningTasks();

  void Started(const tasks::TaskCall& call) override;
  void Admitted(const tasks::TaskCall& call) override;
  void Ended(const tasks::TaskCall& call, const tasks::TaskEnd& end) override;

  // Readable once a task has started or ended since the last TakeChange.
  int Fd() const { return changed_.Get(); }
  void TakeChange() const;

  // StatusLine of the tasks running or waiting now, in the order they arrived.
  std::string Status() const;
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  // By the call's serial, in the order they started.
  std::vector<std::pair<std::uint64_t, RunningTask>> tasks_;
  UniqueFd changed_;
};

}  // namespace vq::daemon
