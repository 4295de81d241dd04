#include "app/replace_process.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "util/os_error.h"

namespace vq::app {

Error ReplaceProcess(const std::string& program, char** argv) {
  // Marked rather than closed: a failed execution leaves this process as it was.
  if (::close_range(STDERR_FILENO + 1, UINT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
    return OsError("close_range", program, errno);
  }
  std::fflush(nullptr);
  ::execv(program.c_str(), argv);
  return OsError("execve", program, errno);
}

}  // namespace vq::app
