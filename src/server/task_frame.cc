#include "server/task_frame.h"

#include <string>

namespace vq::server {

// Out of line, so that these lines' caller is this file rather than a header.
bool AdmitTask(const log::Logger& log, std::string_view name, const tasks::CancelCheck& cancelled) {
  log.Info("got task " + std::string(name));
  if (cancelled()) {
    log.Warn(tasks::kMsgClientCancelled);
    return false;
  }
  return true;
}

}  // namespace vq::server
