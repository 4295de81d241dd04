// Whole-file reads with Go-style error texts ("open PATH: no such file or directory",
// "read PATH: is a directory").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vq {

// The whole file at `path`. Errors name `shown_as` when given: a file read under a
// test root is reported by the node's path ("open /proc/meminfo: ...").
Result<std::string> ReadFile(const std::string& path, std::string_view shown_as = {});

// The whole regular file at `path`, of at most `max_bytes`, for files that someone
// else may replace: it is opened without blocking, so that a FIFO or a device put in
// its place never stalls the caller, and "read PATH: not a regular file" or "read
// PATH: larger than N bytes" is all that such a file gives.
Result<std::string> ReadRegularFile(const std::string& path, std::string_view shown_as,
                                    std::size_t max_bytes);

}  // namespace vq
