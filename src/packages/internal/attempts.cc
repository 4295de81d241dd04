#include "packages/internal/attempts.h"

#include <chrono>
#include <string>

#include "packages/internal/dpkg_recovery.h"
#include "packages/internal/lock_check.h"

namespace vq::packages {

const Error errAllAttemptsUsed = Error::New("all attempts used");

Error MakeSeveralAttempts(const log::Logger& log, const Apt& apt, std::int64_t attempts,
                          const std::function<host::Command()>& factory, std::string_view action) {
  Error last;
  DpkgRecovery recovery;
  for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
    Result<bool> locked = CheckLockFile(log, kLockFiles, apt.env.runner);
    if (!locked.ok()) {
      return locked.error();
    }
    if (*locked) {
      log.Info("lock file is locked", log::Int("attempt", attempt));
      apt.env.pause(apt.PackageInstallTimeout);
      continue;
    }
    Error err = apt.env.runner.Execute(factory());
    if (err.ok()) {
      return {};
    }
    last = err;
    log.Warn("an error occurred", log::NamedError(err));
    RecoverIfBroken(log, apt.env, err, recovery);
    // Seconds: a busy package manager needs time to finish before the next try.
    std::int64_t backoff = 2 * attempt + 2 + apt.env.jitter();
    apt.env.pause(std::chrono::seconds(backoff));
  }
  if (last.ok()) {
    last = errAllAttemptsUsed;
  }
  std::string msg = "unable to " + std::string(action) + " package after " +
                    std::to_string(attempts) + " attempts, last error: " + last.Message();
  log.Error(msg);
  return Error::New(std::move(msg));
}

}  // namespace vq::packages
