#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "util/os_error.h"
#include "util/unique_fd.h"

namespace vq {
namespace {

// Reads `fd` to its end, or to one byte past `max_bytes`: the caller tells a file
// that is too large by the size.
Result<std::string> ReadAll(int fd, std::string_view name, std::size_t max_bytes) {
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
  }
  char buf[64 * 1024];
  while (data.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return OsError("read", name, errno);
    }
  }
  return data;
}

std::string_view Shown(const std::string& path, std::string_view shown_as) {
  return shown_as.empty() ? std::string_view(path) : shown_as;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::string_view shown_as) {
  const std::string_view name = Shown(path, shown_as);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    return OsError("open", name, errno);
  }
  return ReadAll(fd.Get(), name, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> ReadRegularFile(const std::string& path, std::string_view shown_as,
                                    std::size_t max_bytes) {
  const std::string_view name = Shown(path, shown_as);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) {
    return OsError("open", name, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    return OsError("stat", name, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Error::New("read " + std::string(name) + ": not a regular file");
  }
  const std::string too_large =
      "read " + std::string(name) + ": larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return Error::New(too_large);
  }
  // The size can still grow while it is read.
  Result<std::string> data = ReadAll(fd.Get(), name, max_bytes);
  if (data.ok() && data->size() > max_bytes) {
    return Error::New(too_large);
  }
  return data;
}

}  // namespace vq
