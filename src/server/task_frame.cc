#include "server/task_frame.h"

#include <string>

namespace vq::server {

// Out of line, so that these lines' caller is this file rather than a header.
bool AdmitTask(const log::Logger& log, std::string_view name, const Caller& caller,
               const tasks::CancelCheck& cancelled) {
  if (caller.client.empty()) {
    log.Info("task called", "peer", std::string(caller.peer));
  } else {
    log.Info("task called", "peer", std::string(caller.peer), "client", std::string(caller.client));
  }
  log.Info("got task " + std::string(name));
  if (cancelled()) {
    log.Warn(tasks::kMsgClientCancelled);
    return false;
  }
  return true;
}

}  // namespace vq::server
