// What every task handler works with: the daemon's own package name, the host environment through
// which it touches the machine, and the configured settings of the package manager and the node
// files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "host/host_env.h"
#include "log/logger.h"

namespace vq::tasks {

struct TaskEnv {
  std::string self_package_name;
  // Shared by every call; it outlives the server.
  const host::HostEnv& host;
  // Attempts and pauses of every package installation.
  config::PackageMgrConfig package_mgr{};
  // Where the node files' templates lie: a real path, not under the host's root.
  std::string templates_dir{};
};

// Answers whether the client has cancelled the call. A call whose deadline has
// merely passed is not cancelled.
using CancelCheck = std::function<bool()>;

// A task as the server runs it. The frame that every task call shares
// (task_frame.h) makes the call's logger, logs "got task <name>", answers a
// call that the client cancelled before it began and gives the freed memory back
// at the end; `steps` is all that the task itself does.
//
//   extern const TaskHandler<vqnodeadm::RebootNodeTask, vqnodeadm::RebootNodeResponse>
//       kRebootNode;  // {.name = "RebootNode", .steps = RebootSteps}
template <class Task, class Response>
struct TaskHandler {
  const char* name;
  // Logs through `log`, the call's logger.
  Response (*steps)(const TaskEnv& env, const log::Logger& log, const Task& task);
  // The call's logger from the one with the task's identifier; null: that one.
  log::Logger (*with_fields)(const log::Logger& log, const Task& task) = nullptr;
  // What a cancelled call does after its warning, before its answer; null: nothing.
  void (*on_cancelled)(const log::Logger& log, const host::HostEnv& host) = nullptr;
};

// Result codes of every task response.
inline constexpr unsigned kCodeOK = 0;
inline constexpr unsigned kCodeCancelled = 1;
inline constexpr unsigned kCodeInternal = 13;

inline constexpr const char* kMsgClientCancelled = "client cancelled request";

// Every task answers with the same three fields: the task's identifier, the result
// code and a message.
template <class Response>
Response BuildResponse(const std::string& task_id, unsigned code, std::string_view message) {
  Response resp;
  resp.set_task_id(task_id);
  resp.set_code(code);
  resp.set_message(std::string(message));
  return resp;
}

}  // namespace vq::tasks
