// The package manager's settings of a configuration that leaves them at their
// defaults: 3 attempts, 5-second pauses, 3 package-list updates.
#pragma once

#include "config/config.h"

namespace vq::testing {

inline constexpr config::PackageMgrConfig kDefaultPackageSettings{
    .InstallAttempts = 3, .InstallTimeoutSec = 5, .PackageUpdateAttempts = 3};

}  // namespace vq::testing
