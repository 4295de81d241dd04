// The real command runner: child processes started with posix_spawnp.
//
// The child inherits the environment and working directory, reads its standard
// input from the null device, and starts with default signal dispositions, an
// empty signal mask and no descriptors of the daemon beyond 0, 1 and 2. Standard
// error (and, for ExecuteGetStdout, standard output) is captured through pipes
// that are drained together, so a child writing a lot on either stream never
// stalls. Calls are synchronous and independent: any thread may run commands.
#pragma once

#include "host/command.h"

namespace vq::host {

// The process-wide runner that starts real child processes.
CommandRunner& SystemRunner();

}  // namespace vq::host
