#include "files/state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files/atomic_write.h"
#include "util/os_error.h"

namespace vq::files {

Error WriteStateFile(const host::HostEnv& env, std::string_view path, std::string_view contents) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (::mkdir(env.Under(dir).c_str(), 0700) != 0 && errno != EEXIST) {
    return OsError("mkdir", dir, errno);
  }
  return WriteFileAtomically(env, path, contents, {.perm = 0600, .force_perm = true});
}

}  // namespace vq::files
