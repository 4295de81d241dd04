// The commands that call the daemon. Each prints the answer on `out` and failures
// of its own on `err` (one line each, transport_failure.h), and returns the exit
// status (exit_status.h). A task file is read and checked before any connection is
// made: a malformed one sends nothing. While a task waits for its answer and
// standard error is a terminal (and the output is not JSON), `err` shows the
// waiting line (waiting_line.h); a task whose time limit passes is said to be
// possibly still running on the node.
#pragma once

#include <ostream>
#include <string>

#include "ctl/options.h"

namespace vq::ctl {

int CallHealth(const GlobalOptions& opts, std::ostream& out, std::ostream& err);
int CallReboot(const GlobalOptions& opts, const std::string& task_id, std::ostream& out,
               std::ostream& err);
int CallInstall(const GlobalOptions& opts, const std::string& task_file, std::ostream& out,
                std::ostream& err);
int CallUpdatePackages(const GlobalOptions& opts, const std::string& task_file, std::ostream& out,
                       std::ostream& err);
int CallUpdateKubeletOptions(const GlobalOptions& opts, const std::string& task_file,
                             std::ostream& out, std::ostream& err);

}  // namespace vq::ctl
