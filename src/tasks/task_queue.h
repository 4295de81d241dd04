// Admits the task calls one at a time, in the order they arrived: two tasks side
// by side on one node interleave their host changes (a second install deletes the
// proxy chains while the first installs packages; a reboot is scheduled in the
// middle of an apt-get install).
//
//   TaskQueue queue;
//   std::optional<TaskQueue::Place> place = queue.Join("install-7");
//   if (!place) { /* kMaxWaiting calls wait already: refuse the call */ }
//   if (place->WaitForTurn(log, cancelled)) { /* runs alone until place ends */ }
//
// A waiting call sleeps on a condition variable; it wakes when the line moves and
// every kCancelPoll to see whether its client gave up, so that a cancelled call
// leaves the line without its turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "tasks/task_env.h"

namespace vq::tasks {

class TaskQueue {
 public:
  // Calls that may wait behind the running one; a further call is refused.
  static constexpr std::size_t kMaxWaiting = 16;
  static constexpr std::chrono::milliseconds kCancelPoll{200};

  // A call's place in the line, from Join until it is destroyed, which passes
  // the turn on.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // True when a call ahead of this one had not ended at Join.
    bool MustWait() const { return must_wait_; }
    // Returns true once this call is the first in line; logs "waiting for task
    // ID to end" with the running call's id when it has to wait. Returns false,
    // having left the line, as soon as `cancelled` says so while it waits.
    bool WaitForTurn(const log::Logger& log, const CancelCheck& cancelled);

   private:
    friend class TaskQueue;
    Place(TaskQueue* queue, std::uint64_t ticket, bool must_wait)
        : queue_(queue), ticket_(ticket), must_wait_(must_wait) {}
    TaskQueue* queue_;
    std::uint64_t ticket_;
    bool must_wait_;
  };

  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  // Every place must have ended before.
  ~TaskQueue() = default;

  // The call's place at the end of the line, or nullopt when kMaxWaiting calls
  // are waiting already.
  std::optional<Place> Join(std::string_view task_id);

 private:
  struct Entry {
    std::uint64_t ticket;
    std::string task_id;
  };
  void Leave(std::uint64_t ticket);

  std::mutex mu_;
  std::condition_variable moved_;
  std::deque<Entry> line_;  // the first one runs, the others wait
  std::uint64_t next_ticket_ = 1;
};

}  // namespace vq::tasks
