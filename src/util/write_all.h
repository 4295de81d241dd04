// Writes a whole buffer to a descriptor: again after EINTR and after partial
// writes, and gives up with EIO on a write that makes no progress rather than spin.
//
//   if (int err = WriteAll(fd, text); err != 0) return OsError("write", path, err);
#pragma once

#include <string_view>

namespace vq {

enum class WriteTarget {
  kFile,
  // A socket whose peer may be gone: that is an error (EPIPE), not a SIGPIPE.
  kSocket,
};

// 0, or the errno of the failing write.
int WriteAll(int fd, std::string_view data, WriteTarget target = WriteTarget::kFile);

}  // namespace vq
