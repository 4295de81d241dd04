#include "daemon/internal/running_tasks.h"

#include <sys/eventfd.h>

#include <algorithm>

#include "util/check.h"

namespace vq::daemon {

RunningTasks::RunningTasks() : changed_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  VQ_CHECK(changed_.Get() >= 0, "a new process has descriptors to spare");
}

void RunningTasks::Started(const tasks::TaskCall& call) {
  std::lock_guard lock(mu_);
  tasks_.emplace_back(call.serial, RunningTask{.kind = std::string(call.kind),
                                               .task_id = std::string(call.task_id),
                                               .waiting = call.waiting});
  ::eventfd_write(changed_.Get(), 1);
}

void RunningTasks::Admitted(const tasks::TaskCall& call) {
  std::lock_guard lock(mu_);
  for (auto& task : tasks_) {
    if (task.first == call.serial) {
      task.second.waiting = false;
    }
  }
  ::eventfd_write(changed_.Get(), 1);
}

void RunningTasks::Ended(const tasks::TaskCall& call, const tasks::TaskEnd& /*end*/) {
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [&](const auto& task) { return task.first == call.serial; });
  ::eventfd_write(changed_.Get(), 1);
}

void RunningTasks::TakeChange() const {
  eventfd_t count = 0;
  ::eventfd_read(changed_.Get(), &count);
}

std::string RunningTasks::Status() const {
  std::vector<RunningTask> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.reserve(tasks_.size());
    for (const auto& task : tasks_) {
      tasks.push_back(task.second);
    }
  }
  return StatusLine(tasks);
}

bool RunningTasks::Empty() const {
  std::lock_guard lock(mu_);
  return tasks_.empty();
}

}  // namespace vq::daemon
