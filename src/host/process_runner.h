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
// A URL's credentials in the complaint (apt naming an authenticated mirror) are
// replaced (util/redact_url.h): the text goes into answers, the log and the task
// history.
//
// Of standard error only the end is kept: a child that floods it (hundreds of
// megabytes of the same complaint) would otherwise take the daemon's memory, the
// log line and the task's response with it. Up to the limit the text is the
// child's verbatim; past it, the last `stderr_limit` bytes follow one line
// "[N earlier bytes cut]". Standard output is kept whole: callers parse it.
//
// No program holds its caller for ever: each gets a time limit (RunnerLimits),
// measured on the clock the runner is given, the host environment's monotonic one.
// Past it the child's whole process group (each child leads one of its own, so a
// shell line's programs go with it) gets SIGTERM, and SIGKILL `kill_after` later;
// the call then fails with "PROGRAM did not finish within N s", whatever the
// child said or how it ended. A program that cannot be started fails with its
// name and the reason: "nft: No such file or directory".
//
// The daemon makes one at start-up and hands it down inside its HostEnv
// (host_env.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "host/command.h"
#include "host/host_env.h"

namespace vq::host {

struct RunnerLimits {
  // apt-get, apt-mark and dpkg: a download or an upgrade takes long on a slow mirror.
  std::chrono::seconds package_tools{1800};
  // Every other program (systemctl, nft, sysctl, lslocks, shutdown, sh).
  std::chrono::seconds others{120};
  // From SIGTERM to SIGKILL.
  std::chrono::seconds kill_after{10};
  // The longest wait between two readings of the clock: the limits are measured
  // on it, not on the kernel's timers, so a test's clock moves on its own terms.
  std::chrono::milliseconds clock_reading{1000};
};

// The time limit of `program` (a name or a path): the package tools' or the others'.
std::chrono::seconds TimeLimitFor(std::string_view program, const RunnerLimits& limits);

// The standard error kept of one child: enough for any real complaint of the
// host's tools, small enough for a log line and a response.
inline constexpr std::size_t kStderrLimit = std::size_t{64} * 1024;

class ProcessRunner final : public CommandRunner {
 public:
  explicit ProcessRunner(MonotonicClock clock, RunnerLimits limits = {},
                         std::size_t stderr_limit = kStderrLimit)
      : clock_(std::move(clock)), limits_(limits), stderr_limit_(stderr_limit) {}

  vq::Error Execute(const Command& cmd) override;
  vq::Result<std::string> ExecuteGetStdout(const Command& cmd) override;

 private:
  MonotonicClock clock_;
  RunnerLimits limits_;
  std::size_t stderr_limit_;
};

}  // namespace vq::host
