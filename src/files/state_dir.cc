#include "files/state_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "util/os_error.h"

namespace vq::files {

Error MakeStateDir(const host::HostEnv& env) {
  if (::mkdir(env.Under(kStateDir).c_str(), 0700) != 0 && errno != EEXIST) {
    return OsError("mkdir", kStateDir, errno);
  }
  return {};
}

}  // namespace vq::files
