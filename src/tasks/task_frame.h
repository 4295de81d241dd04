// The frame of every task call: a task's handler holds only its steps
// (TaskHandler), and the service runs every handler through this frame, so that no
// task runs without it:
//
//   1. the memory that the call freed goes back to the system when it ends
//      (tasks/release_memory.h);
//   2. the call's logger, made from the process logger: the task's identifier,
//      then the task's own fields;
//   3. "task called" with the caller's address and, under mutual TLS, its
//      certificate's subject, so that the journal tells who asked; then
//      "got task <name>";
//   4. its turn: the service admits one task at a time (tasks/task_queue.h), and
//      a call that arrived while another runs waits here;
//   5. a call that the client has cancelled logs "client cancelled request", does
//      the task's on_cancelled and answers code 1 with that text; any other runs
//      the task's steps, which answer it.
//
//   Response resp = RunTask(log, env, {.peer = ctx->peer(), .client = subject},
//                           [ctx] { return ClientCancelled(ctx); }, kRebootNode, task);
#pragma once

#include <functional>
#include <string_view>

#include "log/logger.h"
#include "tasks/release_memory.h"
#include "tasks/task_env.h"

namespace vq::tasks {

// Who made a task call.
struct Caller {
  std::string_view peer = {};    // the caller's address as gRPC names it: "ipv4:10.0.0.7:41234"
  std::string_view client = {};  // the client certificate's subject under mutual TLS, else ""
};

// Waits for the call's turn, logging through the call's logger; the frame's
// cancellation check follows it. Empty: the call's turn is now.
using TurnWait = std::function<void(const log::Logger& log)>;

// Steps 3 to 5 up to the task's own part: true when the steps may run.
bool AdmitTask(const log::Logger& log, std::string_view name, const Caller& caller,
               const CancelCheck& cancelled, const TurnWait& wait_for_turn = {});

// `process_log` is the daemon's logger, from which the call's own is made.
template <class Task, class Response>
Response RunTask(const log::Logger& process_log, const TaskEnv& env, const Caller& caller,
                 const CancelCheck& cancelled, const TaskHandler<Task, Response>& handler,
                 const Task& task, const TurnWait& wait_for_turn = {}) {
  const ReleaseMemoryAtEnd release;  // first, so that it runs last
  log::Logger log = process_log.WithTaskID(task.task_id());
  if (handler.with_fields != nullptr) {
    log = handler.with_fields(log, task);
  }
  if (!AdmitTask(log, handler.name, caller, cancelled, wait_for_turn)) {
    if (handler.on_cancelled != nullptr) {
      handler.on_cancelled(log, env.host);
    }
    return BuildResponse<Response>(task.task_id(), kCodeCancelled, kMsgClientCancelled);
  }
  return handler.steps(env, log, task);
}

}  // namespace vq::tasks
