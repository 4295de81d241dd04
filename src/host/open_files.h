// The process's limit of open files. Every connection costs the daemon a
// descriptor, and a runtime that runs out of them stops accepting, so the daemon
// takes all that it is allowed at start-up.
//
//   if (Error err = host::RaiseOpenFilesLimit(); !err.ok()) { log.Warn(...); }
#pragma once

#include "util/error.h"

namespace vq::host {

// Raises the soft limit of open files to the hard limit.
Error RaiseOpenFilesLimit();

}  // namespace vq::host
