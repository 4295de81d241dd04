// The daemon's own state directory, which holds the task history and the saved
// node record: private to root, since the record holds the bootstrap token.
//
//   if (Error err = files::MakeStateDir(env); !err.ok()) { ... }
#pragma once

#include <string_view>

#include "host/host_env.h"
#include "util/error.h"

namespace vq::files {

inline constexpr std::string_view kStateDir = "/var/lib/vq-node-adm";

// Makes kStateDir (0700) under the host's root when it is missing. Only this
// directory is made: its parent, /var/lib, belongs to the system. Fails with
// "mkdir /var/lib/vq-node-adm: CAUSE".
Error MakeStateDir(const host::HostEnv& env);

}  // namespace vq::files
