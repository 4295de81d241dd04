// The one-line status that `systemctl status` shows for the daemon.
//
//   std::string line = StatusLine({{"InstallNodeComponents", "install-7"}});
//   // "serving; 1 task running: InstallNodeComponents install-7"
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vq::daemon {

// A task call in progress, as the status names it.
struct RunningTask {
  std::string kind;      // "InstallNodeComponents"
  std::string task_id;   // as the caller gave it
  bool waiting = false;  // for its turn behind the running one
};

// The status line is never longer than this, however many tasks run.
inline constexpr std::size_t kMaxStatusLength = 256;

// "serving; no task running", "serving; 2 tasks running: InstallNodeComponents
// install-7, RebootNode r-1", in the order the tasks started; the waiting ones
// follow as "; 1 waiting: RebootNode r-2". A line that would
// grow past kMaxStatusLength ends with ", and N more" instead. Kinds and task
// identifiers are cut to 64 bytes each, and their control characters and
// ill-formed UTF-8 are replaced, so that the line stays one valid line.
std::string StatusLine(std::span<const RunningTask> tasks);

}  // namespace vq::daemon
