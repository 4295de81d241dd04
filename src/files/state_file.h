// The daemon's own records in its state directory, /var/lib/vq-node-adm: the task
// history, the saved node record, the open pre-setup network. They are root's
// alone, as some hold the bootstrap token: each file 0600 in a 0700 directory.
//
//   Error err = files::WriteStateFile(env, "/var/lib/vq-node-adm/tasks.jsonl", text);
#pragma once

#include <string_view>

#include "host/host_env.h"
#include "util/error.h"

namespace vq::files {

inline constexpr std::string_view kStateDir = "/var/lib/vq-node-adm";

// Replaces the file at `path` whole (atomic_write.h), making its directory when
// missing: that directory alone, as its parent belongs to the system. Fails with
// "mkdir DIR: CAUSE" or the write's error.
Error WriteStateFile(const host::HostEnv& env, std::string_view path, std::string_view contents);

}  // namespace vq::files
