// The retry loop of the package manager: a lock-file check before every attempt,
// a pause of PackageInstallTimeout after an attempt that found a lock, and a
// back-off of 2 x attempt + 2 seconds plus a random 0 to 2 after a failed command,
// and one repair of dpkg's state when a command finds it broken (dpkg_recovery.h).
//
//   Error err = MakeSeveralAttempts(log, apt, apt.PackageInstallAttempts,
//                                   [&] { return host::Command{"apt-mark", {"hold", name}}; },
//                                   "hold");
//   // "unable to hold package after 3 attempts, last error: <apt-mark's stderr>"
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "host/command.h"
#include "log/logger.h"
#include "packages/apt.h"
#include "util/error.h"

namespace vq::packages {

// "all attempts used": every attempt found a lock file in use.
extern const Error errAllAttemptsUsed;

// Runs a fresh command from `factory` until one succeeds or `attempts` have passed.
// A failing lock check ends the loop at once with its error.
Error MakeSeveralAttempts(const log::Logger& log, const Apt& apt, std::int64_t attempts,
                          const std::function<host::Command()>& factory, std::string_view action);

}  // namespace vq::packages
