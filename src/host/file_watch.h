// Watches directories for changes with inotify, so that a waiting thread wakes
// only when one of them changes. The events say only that something changed: the
// owner looks at its files to learn what.
//
//   Result<FileWatch> watch = FileWatch::Start(path, {{.path = host.Under(dir), .name = dir}},
//                                              IN_MOVED_TO | IN_CLOSE_WRITE);
//   // ... once watch->Fd() is readable:
//   watch->Drain();
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace vq::host {

// A directory to watch: where the kernel finds it, and how errors name it.
struct WatchedDir {
  std::string path;
  std::string name;
};

class FileWatch {
 public:
  // Watches each of `dirs` for `events` (inotify's IN_* bits; IN_ONLYDIR is
  // added). Fails with "inotify_init1 SUBJECT: CAUSE" or "inotify_add_watch NAME:
  // CAUSE".
  static Result<FileWatch> Start(std::string_view subject, std::span<const WatchedDir> dirs,
                                 std::uint32_t events);

  // Readable when a watched directory has changed.
  int Fd() const { return inotify_.Get(); }
  // Takes the pending events, so that the descriptor is no longer readable.
  void Drain() const;

 private:
  FileWatch() = default;

  UniqueFd inotify_;
};

}  // namespace vq::host
