#include "host/open_files.h"

#include <sys/resource.h>

#include <cerrno>

#include "util/os_error.h"

namespace vq::host {

Error RaiseOpenFilesLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return OsError("getrlimit", "RLIMIT_NOFILE", errno);
  }
  if (lim.rlim_cur == lim.rlim_max) {
    return {};
  }
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return OsError("setrlimit", "RLIMIT_NOFILE", errno);
  }
  return {};
}

}  // namespace vq::host
