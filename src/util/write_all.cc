/*
 * Loops over send or write, dropping the accepted prefix from the view each round until nothing is
 * left.
 */
#include "util/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vq {

int WriteAll(int fd, std::string_view data, WriteTarget target) {
  while (!data.empty()) {
    // write has no flags argument, so suppressing SIGPIPE per call needs send.
    const ssize_t n = target == WriteTarget::kSocket
                          ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                          : ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return EIO;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace vq
