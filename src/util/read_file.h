// Whole-file reads with Go-style error texts ("open PATH: no such file or directory",
// "read PATH: is a directory").
#pragma once

#include <string>

#include "util/result.h"

namespace vq {

Result<std::string> ReadFile(const std::string& path);

}  // namespace vq
