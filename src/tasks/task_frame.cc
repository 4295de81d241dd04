#include "tasks/task_frame.h"

#include <string>

namespace vq::tasks {

// Out of line, so that these lines' caller is this file rather than a header.
bool AdmitTask(const log::Logger& log, std::string_view name, const Caller& caller,
               const CancelCheck& cancelled, const TurnWait& wait_for_turn) {
  if (caller.client.empty()) {
    log.Info("task called", "peer", std::string(caller.peer));
  } else {
    log.Info("task called", "peer", std::string(caller.peer), "client", std::string(caller.client));
  }
  log.Info("got task " + std::string(name));
  if (wait_for_turn) {
    wait_for_turn(log);
  }
  if (cancelled()) {
    log.Warn(kMsgClientCancelled);
    return false;
  }
  return true;
}

}  // namespace vq::tasks
