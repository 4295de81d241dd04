#pragma once

// Runs another program file in this process: an upgraded daemon goes on as its
// new version without a gap in which the node answers nothing, and the process
// ID, which the service manager knows as the main process, stays.
//
//   Error err = ReplaceProcess("/usr/bin/vq-node-adm", argv);  // only on failure

#include <string>

#include "util/error.h"

namespace vq::app {

// Executes `program` with `argv` and this process's environment. Every
// descriptor above standard error is closed for the new program first (the
// listening socket, the log file, the runtime's own), and the caller has given
// back the signal mask it started with. Returns only when the execution failed.
Error ReplaceProcess(const std::string& program, char** argv);

}  // namespace vq::app
