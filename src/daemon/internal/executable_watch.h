// Notices when the program file that this process runs is replaced on disk, as an
// upgrade of the daemon's package does: the running process keeps the old file,
// and only a new start runs the new one.
//
// It watches the file's directory (host/file_watch.h), so an idle daemon wakes
// only when that directory changes.
//
//   Result<ExecutableWatch> watch = ExecutableWatch::Start(host.Proc("self/exe"));
//   // ... once watch->Fd() is readable:
//   if (watch->Replaced()) { /* a new version is installed */ }
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "host/file_watch.h"
#include "util/result.h"

namespace vq::daemon {

class ExecutableWatch {
 public:
  // Watches the file that the link `exe_link` names (the process file system's
  // "self/exe" for this process).
  static Result<ExecutableWatch> Start(const std::string& exe_link);

  // Readable when the file's directory has changed.
  int Fd() const { return watch_->Fd(); }
  // Takes the pending changes; true when the path now holds a regular file other
  // than the one running. A removed file is no new version.
  bool Replaced();
  // The program file's path.
  const std::string& Path() const { return path_; }

 private:
  ExecutableWatch() = default;

  std::optional<host::FileWatch> watch_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vq::daemon
