// The daemon's Unix socket: the path made ready for the runtime to bind, and the
// bound socket closed to everyone but root.
//
//   if (Error err = ClearStaleSocket(path); !err.ok()) { ... }  // before binding
//   ... the runtime binds "unix:" + path ...
//   if (Error err = RestrictSocket(path); !err.ok()) { ... }   // 0600, root's
#pragma once

#include <string>

#include "util/error.h"

namespace vq::server {

// Removes a socket file that nobody answers on, left by a daemon that did not
// stop cleanly. A socket someone still listens on, or a file of another kind,
// is an error: neither is the daemon's to take over.
Error ClearStaleSocket(const std::string& path);

// Sets the bound socket's mode to 0600 and its owner to root, so that only
// root's processes may connect.
Error RestrictSocket(const std::string& path);

}  // namespace vq::server
