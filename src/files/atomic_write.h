// Replaces a node file whole or not at all.
//
//   Error err = files::WriteFileAtomically(env, "/etc/haproxy/haproxy.cfg", text,
//                                          {.perm = 0644});
//
// The bytes go into a new file beside the target, which is flushed to disk, given
// the target's mode and owner (or `perm`, umask applied, when there is no target
// yet) and renamed over the target. A failure at any point removes the new file
// and leaves the target as it was: a full disk never leaves a node file truncated.
// A symbolic link at the path is replaced by the file (with the mode and owner of
// the link's target), never written through.
// The path is the node's ("/etc/..."), worked on under the host environment's root;
// error texts name the node's path.
//
// The new file is ".NAME.tmpPID.N" (the target's name, the writer's process, a
// counter). A writer killed before its rename leaves it behind: each write first
// removes such files from its directory, unless their process still runs or, in
// this process, their write is in progress.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "host/host_env.h"
#include "util/error.h"

namespace vq::files {

struct WriteOpts {
  // Permission bits of a file that does not exist yet (the umask applies).
  mode_t perm = 0644;
  // Give the file exactly `perm` (no umask) even when it exists with another mode.
  bool force_perm = false;
};

// Fails with the system's error for the step that failed, naming `path`:
// "open /etc/haproxy/haproxy.cfg: no such file or directory", "write
// /etc/haproxy/haproxy.cfg: no space left on device".
Error WriteFileAtomically(const host::HostEnv& env, std::string_view path,
                          std::string_view contents, const WriteOpts& opts);

}  // namespace vq::files
