// The process's limit of open files. Every connection costs the daemon a
// descriptor, and a runtime that runs out of them stops accepting, so the daemon
// takes all that it is allowed at start-up.
//
//   Result<OpenFilesLimit> limit = host::RaiseOpenFilesLimit();
#pragma once

#include <cstdint>

#include "util/result.h"

namespace vq::host {

struct OpenFilesLimit {
  std::uint64_t before = 0;  // the soft limit the process started with
  std::uint64_t now = 0;     // the soft limit now: the hard limit
};

// Raises the soft limit of open files to the hard limit.
Result<OpenFilesLimit> RaiseOpenFilesLimit();

}  // namespace vq::host
