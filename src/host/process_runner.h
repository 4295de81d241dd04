// The real command runner: child processes started with posix_spawnp.
//
// The child inherits the environment and working directory, reads its standard
// input from the null device, and starts with default signal dispositions, an
// empty signal mask and no descriptors of the daemon beyond 0, 1 and 2. Standard
// error (and, for ExecuteGetStdout, standard output) is captured through pipes
// that are drained together, so a child writing a lot on either stream never
// stalls. Calls are synchronous and independent: any thread may run commands.
// A command with a NUL byte in an argument does not run: it fails with "an
// argument holds a NUL byte".
//
// The daemon makes one at start-up and hands it down inside its HostEnv
// (host_env.h).
#pragma once

#include <string>

#include "host/command.h"

namespace vq::host {

class ProcessRunner final : public CommandRunner {
 public:
  vq::Error Execute(const Command& cmd) override;
  vq::Result<std::string> ExecuteGetStdout(const Command& cmd) override;
};

}  // namespace vq::host
