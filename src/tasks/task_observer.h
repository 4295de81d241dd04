// What a part of the daemon hears of each task call, without being wired to the
// others that hear it too: the task history, the metrics and the service status
// each implement TaskObserver, and the service tells every observer of its list,
// in order, on the call's own thread as the call starts, as a waiting call gets
// its turn, and as it ends.
//
//   class Counter final : public tasks::TaskObserver {
//     void Started(const TaskCall& call) override { ++running_; }
//     void Ended(const TaskCall& call, const TaskEnd& end) override { --running_; }
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vq::tasks {

// A task call as the observers see it; the views live as long as the call.
struct TaskCall {
  std::uint64_t serial;      // numbers this server's task calls from 1: matches an end to its start
  std::string_view kind;     // the task's name: "InstallNodeComponents", ...
  std::string_view task_id;  // as the caller gave it
  std::string_view peer;     // the caller's address as gRPC names it: "ipv4:10.0.0.7:41234"
  std::string_view client;   // the client certificate's subject under mutual TLS, else ""
  bool waiting = false;      // arrived while another task ran: waits for its turn
};

// How a task call ended: the response's code and message, and the step at which
// it stopped (tasks/stop_steps.h; "" on success).
struct TaskEnd {
  std::uint32_t code;
  std::string_view message;
  std::string_view stopped_at = {};
};

// Called from several task threads at once: an observer guards its own state.
class TaskObserver {
 public:
  TaskObserver() = default;
  TaskObserver(const TaskObserver&) = delete;
  TaskObserver& operator=(const TaskObserver&) = delete;
  virtual ~TaskObserver() = default;

  virtual void Started(const TaskCall& call) = 0;
  // A call that Started as waiting runs now; one whose client gave up while it
  // waited ends without it.
  virtual void Admitted(const TaskCall& /*call*/) {}
  virtual void Ended(const TaskCall& call, const TaskEnd& end) = 0;
};

// Shared with the task threads that a forced stop leaves running, which keep them.
using TaskObservers = std::vector<std::shared_ptr<TaskObserver>>;

}  // namespace vq::tasks
