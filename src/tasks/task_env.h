// What every task handler works with: the process logger, the daemon's own package
// name, the host environment through which it touches the machine, and the
// configured settings of the package manager and the node files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/host_env.h"
#include "log/logger.h"
#include "packages/apt.h"

namespace vq::tasks {

struct TaskEnv {
  log::Logger log;
  std::string self_package_name;
  // Shared by every call; it outlives the server.
  const host::HostEnv& host;
  // Attempts and pauses of every package installation.
  packages::Opts package_mgr{};
  // Where the node files' templates lie: a real path, not under the host's root.
  std::string templates_dir{};
};

// Answers whether the client has cancelled the call. A call whose deadline has
// merely passed is not cancelled.
using CancelCheck = std::function<bool()>;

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
