// Whether another program holds one of the package manager's lock files, as
// `lslocks -J` reports it.
//
//   Result<bool> busy = CheckLockFile(log, kLockFiles, runner);
//   if (!busy.ok()) return busy.error();   // lslocks failed or printed nonsense
//   if (*busy) { pause and try again }
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "host/command.h"
#include "log/logger.h"
#include "packages/internal/locks_list.h"
#include "util/result.h"

namespace vq::packages {

// The files that dpkg and apt lock while they work, in the order checked.
inline constexpr std::array<std::string_view, 3> kLockFiles = {
    "/var/lib/dpkg/lock-frontend",
    "/var/lib/apt/lists/lock",
    "/var/cache/apt/archives/lock",
};

// True when lslocks reports a lock on one of `paths` (exact text). lslocks' failure
// and an unreadable report are returned unchanged; empty output means no lock.
Result<bool> CheckLockFile(const log::Logger& log, std::span<const std::string_view> paths,
                           host::CommandRunner& runner);

}  // namespace vq::packages
