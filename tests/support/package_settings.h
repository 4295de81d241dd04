// The package manager's settings of a configuration that leaves them at their
// defaults: 3 attempts, 5-second pauses, 3 package-list updates.
#pragma once

#include "packages/apt.h"

namespace vq::testing {

inline constexpr packages::Opts kDefaultPackageSettings{
    .PackageInstallAttempts = 3, .PackageInstallTimeoutSec = 5, .PackageUpdateAttempts = 3};

}  // namespace vq::testing
