#include "host/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "util/os_error.h"

namespace vq::host {

Result<FileWatch> FileWatch::Start(std::string_view subject, std::span<const WatchedDir> dirs,
                                   std::uint32_t events) {
  FileWatch watch;
  watch.inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.inotify_.Get() < 0) {
    return OsError("inotify_init1", std::string(subject), errno);
  }
  for (const WatchedDir& dir : dirs) {
    if (::inotify_add_watch(watch.inotify_.Get(), dir.path.c_str(), events | IN_ONLYDIR) < 0) {
      return OsError("inotify_add_watch", dir.name, errno);
    }
  }
  return watch;
}

void FileWatch::Drain() const {
  alignas(struct inotify_event) std::array<char, 4096> events{};
  while (::read(inotify_.Get(), events.data(), events.size()) > 0) {
  }
}

}  // namespace vq::host
