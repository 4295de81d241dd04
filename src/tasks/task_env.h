// What every task handler works with: the process logger, the daemon's own package
// name, and the seams through which it touches the host.
#pragma once

#include <functional>
#include <string>

#include "host/command.h"
#include "log/logger.h"

namespace vq::tasks {

struct TaskEnv {
  log::Logger log;
  std::string selfPackageName = "vq-node-adm";
  host::CommandRunner* runner = nullptr;
};

// Answers whether the client has cancelled the call. A call whose deadline has
// merely passed is not cancelled.
using CancelCheck = std::function<bool()>;

// Result codes of every task response.
inline constexpr unsigned kCodeOK = 0;
inline constexpr unsigned kCodeCancelled = 1;
inline constexpr unsigned kCodeInternal = 13;

inline constexpr const char* kMsgClientCancelled = "client cancelled request";

}  // namespace vq::tasks
