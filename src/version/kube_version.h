// Kubernetes versions as tasks carry them: free strings with or without a leading
// "v" and with or without a patch number ("v1.31.2", "1.31"). The node's templates
// lie in one directory per minor version, named by its minor form ("1.31").
//
//   Result<std::string> minor = version::KubeVersionToMinor("v1.31.2");  // "1.31"
//   bool hosts = version::IsGreaterOrEqual(*minor, "1.31");              // true
//
// Failures read "kube version 1.x is invalid: minor part is not an integer number".
// Everything here is pure: no logging, no host access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vq::version {

struct MajorMinor {
  std::int64_t major = 0;
  std::int64_t minor = 0;
};

// The major and minor numbers. One leading lower-case "v" is dropped; parts after
// the minor one are not looked at. Each number is an optional sign and decimal
// digits only, within 64 bits, and not negative.
Result<MajorMinor> KubeVersionToMajorAndMinorParts(std::string_view kube_version);

// "major.minor" with the numbers printed anew: "v1.31.2", "01.031" and "+1.31"
// all give "1.31". The error is that of KubeVersionToMajorAndMinorParts.
Result<std::string> KubeVersionToMinor(std::string_view kube_version);

// Whether `version` is at least `min_version`, compared by major and minor only;
// false when either does not parse.
bool IsGreaterOrEqual(std::string_view version, std::string_view min_version);

}  // namespace vq::version
