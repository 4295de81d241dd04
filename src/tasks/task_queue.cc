#include "tasks/task_queue.h"

#include <algorithm>
#include <utility>

#include "util/check.h"

namespace vq::tasks {

std::optional<TaskQueue::Place> TaskQueue::Join(std::string_view task_id) {
  const std::lock_guard lock(mu_);
  if (line_.size() > kMaxWaiting) {
    return std::nullopt;
  }
  const std::uint64_t ticket = next_ticket_++;
  const bool must_wait = !line_.empty();
  line_.push_back({.ticket = ticket, .task_id = std::string(task_id)});
  return Place(this, ticket, must_wait);
}

void TaskQueue::Leave(std::uint64_t ticket) {
  {
    const std::lock_guard lock(mu_);
    std::erase_if(line_, [ticket](const Entry& e) { return e.ticket == ticket; });
  }
  moved_.notify_all();
}

TaskQueue::Place::Place(Place&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)),
      ticket_(other.ticket_),
      must_wait_(other.must_wait_) {}

TaskQueue::Place::~Place() {
  if (queue_ != nullptr) {
    queue_->Leave(ticket_);
  }
}

bool TaskQueue::Place::WaitForTurn(const log::Logger& log, const CancelCheck& cancelled) {
  VQ_CHECK(queue_ != nullptr, "a place waits only while it is in the line");
  std::unique_lock lock(queue_->mu_);
  const auto first = [this] { return queue_->line_.front().ticket == ticket_; };
  if (first()) {
    return true;
  }
  // Logged outside the lock: the line does not wait for the log.
  const std::string running = queue_->line_.front().task_id;
  lock.unlock();
  log.Info("waiting for task " + running + " to end");
  lock.lock();
  while (!first()) {
    if (queue_->moved_.wait_for(lock, kCancelPoll, first)) {
      break;
    }
    lock.unlock();
    const bool gave_up = cancelled();
    lock.lock();
    if (gave_up) {
      lock.unlock();
      std::exchange(queue_, nullptr)->Leave(ticket_);
      return false;
    }
  }
  return true;
}

}  // namespace vq::tasks
