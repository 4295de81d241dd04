// What the daemon tells the service manager about itself beyond readiness: the
// one-line status that `systemctl status` shows, and the check that proves to the
// watchdog that the server still answers.
//
//   std::string line = StatusLine({{"InstallNodeComponents", "install-7"}});
//   // "serving; 1 task running: InstallNodeComponents install-7"
//   if (ServerAnswers(*server, 2s)) { host.service_manager.notify("WATCHDOG=1"); }
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace vq::server {

// A task call in progress, as the status names it.
struct RunningTask {
  std::string kind;     // "InstallNodeComponents"
  std::string task_id;  // as the caller gave it
};

// The status line is never longer than this, however many tasks run.
inline constexpr std::size_t kMaxStatusLength = 256;

// "serving; no task running", "serving; 2 tasks running: InstallNodeComponents
// install-7, RebootNode r-1", in the order the tasks started. A line that would
// grow past kMaxStatusLength ends with ", and N more" instead. Kinds and task
// identifiers are cut to 64 bytes each, and their control characters and
// ill-formed UTF-8 are replaced, so that the line stays one valid line.
std::string StatusLine(std::span<const RunningTask> tasks);

// True when the health service of `server` answers SERVING over an in-process
// channel within `deadline`.
bool ServerAnswers(grpc::Server& server, std::chrono::milliseconds deadline);

}  // namespace vq::server
