/*
 * Runs lslocks, parses its report and compares each reported path with the wanted ones, stopping
 * at the first match. The answer is a snapshot: a lock may be taken right after it.
 */
#include "packages/internal/lock_check.h"

#include <string>

namespace vq::packages {

Result<bool> CheckLockFile(const log::Logger& log, std::span<const std::string_view> paths,
                           host::CommandRunner& runner) {
  Result<std::string> out = runner.ExecuteGetStdout(host::Command{"lslocks", {"-J"}});
  if (!out.ok()) {
    return out.error();
  }
  // Empty text is not valid JSON, so the parser would turn it into an error.
  if (out->empty()) {
    log.Debug("got empty result", log::String("result", *out));
    return false;
  }
  Result<LocksList> list = ParseLocksList(*out);
  if (!list.ok()) {
    return list.error();
  }
  for (std::string_view path : paths) {
    log.Debug("checking lock file", log::String("file", std::string(path)));
    for (const Lock& lock : list->locks) {
      log.Debug("current lock", log::String("lock_path", lock.path));
      if (lock.path == path) {
        log.Info("lock-file is locked", log::String("file", std::string(path)));
        return true;
      }
    }
  }
  return false;
}

}  // namespace vq::packages
