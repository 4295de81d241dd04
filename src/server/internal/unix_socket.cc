#include "server/internal/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.h"
#include "util/unique_fd.h"

namespace vq::server {
namespace {

Error SocketError(const std::string& path, const std::string& what) {
  return Error::New("listen unix " + path + ": " + what);
}

// True when a process accepts connections on the socket at `path`.
bool SomeoneListens(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.Get() >= 0 &&
         ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

Error ClearStaleSocket(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return SocketError(path, "the path is longer than a socket address holds");
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Error() : SocketError(path, "stat: " + ErrnoText(errno));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return SocketError(path, "the path exists and is not a socket");
  }
  if (SomeoneListens(path)) {
    return SocketError(path, "bind: address already in use");
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return SocketError(path, "remove the stale socket: " + ErrnoText(errno));
  }
  return Error();
}

Error RestrictSocket(const std::string& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    return SocketError(path, "chmod: " + ErrnoText(errno));
  }
  // Only root can give a file to root; an unprivileged test run keeps its own.
  if (::geteuid() == 0 && ::lchown(path.c_str(), 0, 0) != 0) {
    return SocketError(path, "chown: " + ErrnoText(errno));
  }
  return Error();
}

}  // namespace vq::server
