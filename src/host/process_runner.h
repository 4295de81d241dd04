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
// Of standard error only the end is kept: a child that floods it (hundreds of
// megabytes of the same complaint) would otherwise take the daemon's memory, the
// log line and the task's response with it. Up to the limit the text is the
// child's verbatim; past it, the last `stderr_limit` bytes follow one line
// "[N earlier bytes cut]". Standard output is kept whole: callers parse it.
//
// The daemon makes one at start-up and hands it down inside its HostEnv
// (host_env.h).
#pragma once

#include <cstddef>
#include <string>

#include "host/command.h"

namespace vq::host {

// The standard error kept of one child: enough for any real complaint of the
// host's tools, small enough for a log line and a response.
inline constexpr std::size_t kStderrLimit = std::size_t{64} * 1024;

class ProcessRunner final : public CommandRunner {
 public:
  explicit ProcessRunner(std::size_t stderr_limit = kStderrLimit) : stderr_limit_(stderr_limit) {}

  vq::Error Execute(const Command& cmd) override;
  vq::Result<std::string> ExecuteGetStdout(const Command& cmd) override;

 private:
  std::size_t stderr_limit_;
};

}  // namespace vq::host
