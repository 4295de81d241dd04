#include "daemon/internal/executable_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "util/os_error.h"

namespace vq::daemon {

Result<ExecutableWatch> ExecutableWatch::Start(const std::string& exe_link) {
  std::array<char, PATH_MAX> target{};
  ssize_t n = ::readlink(exe_link.c_str(), target.data(), target.size());
  if (n < 0) {
    return OsError("readlink", exe_link, errno);
  }
  if (static_cast<size_t>(n) == target.size()) {
    return Error::New("readlink " + exe_link + ": the path is too long");
  }
  // The link still reaches the running file once its path holds another one.
  struct stat running {};
  if (::stat(exe_link.c_str(), &running) != 0) {
    return OsError("stat", exe_link, errno);
  }

  ExecutableWatch watch;
  watch.path_.assign(target.data(), static_cast<size_t>(n));
  watch.device_ = running.st_dev;
  watch.inode_ = running.st_ino;
  // A running program file cannot be written in place: dpkg renames a complete
  // new file onto the path, others write a new file there and close it. A file
  // just created may still be half written, so creation alone does not count.
  std::string dir = std::filesystem::path(watch.path_).parent_path().string();
  const host::WatchedDir dirs[] = {{.path = dir, .name = dir}};
  Result<host::FileWatch> inotify =
      host::FileWatch::Start(watch.path_, dirs, IN_MOVED_TO | IN_CLOSE_WRITE);
  if (!inotify.ok()) {
    return inotify.error();
  }
  watch.watch_.emplace(std::move(*inotify));
  return watch;
}

bool ExecutableWatch::Replaced() {
  // The events say only that something changed; the file's identity decides.
  watch_->Drain();
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
    return false;
  }
  return now.st_dev != device_ || now.st_ino != inode_;
}

}  // namespace vq::daemon
