// Runs a piece of a test in a forked child, for conditions that must not reach the
// test process: a small file-size limit, or root without its power to ignore file
// permissions.
//
//   std::string message = RunInChild([&] {
//     DropFileCapabilities();
//     return RemoveFilesInDir(env, "/etc/d").Message();
//   });
//
// The child's text comes back through a pipe; GoogleTest assertions belong in the
// parent, on that text.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "util/check.h"

namespace vq::testing {

// Runs `fn` in a child process and returns the text it returned. A child that
// does not end normally yields "child ended with status N".
inline std::string RunInChild(const std::function<std::string()>& fn) {
  int fds[2];
  VQ_CHECK(::pipe(fds) == 0, std::strerror(errno));
  const pid_t pid = ::fork();
  VQ_CHECK(pid >= 0, std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = fn();
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) {
        ::_exit(2);
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child ended with status " + std::to_string(status);
  }
  return out;
}

// Takes from the calling process the capabilities that let root read, write and
// change files it has no permission for. A process without them changes nothing.
inline void DropFileCapabilities() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[2] = {};
  VQ_CHECK(::syscall(SYS_capget, &header, data) == 0, std::strerror(errno));
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1U << (cap % 32));
    data[cap / 32].permitted &= ~(1U << (cap % 32));
  }
  VQ_CHECK(::syscall(SYS_capset, &header, data) == 0, std::strerror(errno));
}

}  // namespace vq::testing
