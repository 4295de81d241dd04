// Whole-file reads with Go-style error texts ("open PATH: no such file or directory",
// "read PATH: is a directory").
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vq {

// The whole file at `path`. Errors name `shown_as` when given: a file read under a
// test root is reported by the node's path ("open /proc/meminfo: ...").
Result<std::string> ReadFile(const std::string& path, std::string_view shown_as = {});

}  // namespace vq
