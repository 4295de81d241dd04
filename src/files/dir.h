// Directories of the node's file tree: ensure one with its mode, or empty one.
//
//   Error err = files::CheckOrCreateDir(env, "/etc/kubernetes/pki", 0755);
//   Error err = files::RemoveFilesInDir(env, "/etc/containerd/certs.d");
//
// Paths are those of the node ("/etc/..."); the work happens under the host
// environment's root, and error texts name the node's paths. Nothing here logs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/host_env.h"
#include "util/error.h"

namespace vq::files {

// Makes sure `dir` exists (creating it and its missing parents with `filemode`,
// umask applied) and then sets its permission bits to `filemode` explicitly,
// following links. An existing path that is not a directory only has its mode set.
// Fails with "unable to create directory DIR: CAUSE" or "unable to set -rwxr-xr-x
// permissions on DIR: CAUSE".
Error CheckOrCreateDir(const host::HostEnv& env, std::string_view dir, mode_t filemode);

// Removes every entry of `dir` in byte order of the names, directories with all
// they hold; a symbolic link is removed itself, never followed. `dir` stays.
// Fails with "unable to read directory files: CAUSE" (nothing removed) or "unable
// to delete file DIR/NAME: CAUSE" (the entries before it are gone).
Error RemoveFilesInDir(const host::HostEnv& env, std::string_view dir);

// The ten-character symbolic form of a file's permission bits as `ls -l` shows a
// regular file: 0755 is "-rwxr-xr-x".
std::string SymbolicMode(mode_t mode);

}  // namespace vq::files
