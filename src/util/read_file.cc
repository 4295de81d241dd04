/*
 * Reads a descriptor to end of file in 64 KiB chunks, whatever size fstat gave, and turns a failed
 * open or read into an OsError.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace vq {

Result<std::string> ReadFile(const std::string& path, std::string_view shown_as) {
  std::string_view name = shown_as.empty() ? std::string_view(path) : shown_as;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return OsError("open", name, errno);
  }
  std::string data;
  struct stat st {};
  // The size is only a hint for reserve: files under /proc report 0 yet have content.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // close may overwrite errno, so it is kept first.
      int saved = errno;
      ::close(fd);
      return OsError("read", name, saved);
    }
  }
  ::close(fd);
  return data;
}

}  // namespace vq
