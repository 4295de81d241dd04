// A stand-in for the service manager's notification socket: a Unix datagram
// socket in a temporary directory that the process's NOTIFY_SOCKET names while it
// lives, and a setter of environment variables that puts them back afterwards.
//
//   ScopedEnv env({{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", std::nullopt}});
//   NotifySocket manager;
//   host::NotifyServiceManager("READY=1");
//   EXPECT_EQ(manager.Next(1s), "READY=1");
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace vq::testing {

// Sets (a value) or removes (nullopt) each variable, and restores them all when it
// goes. The process environment is shared: use it where no other thread reads it.
class ScopedEnv {
 public:
  using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit ScopedEnv(const Vars& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = ::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      Set(name, value);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      Set(it->first, it->second);
    }
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    }
  }

  Vars saved_;
};

class NotifySocket {
 public:
  // With `named` false the socket exists but NOTIFY_SOCKET is unset, as when the
  // daemon runs without a service manager. With `abstract` it is an abstract
  // socket, which NOTIFY_SOCKET names with a leading '@'.
  explicit NotifySocket(bool named = true, bool abstract = false)
      : name_(abstract ? "@vq-notify-" + std::to_string(::getpid()) + "-" +
                             std::to_string(NextAbstractSocket())
                       : dir_.File("notify")),
        fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
        env_({{"NOTIFY_SOCKET", named ? std::optional(name_) : std::nullopt}}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(name_.size(), sizeof addr.sun_path) << name_;
    std::memcpy(addr.sun_path, name_.data(), std::min(name_.size(), sizeof addr.sun_path - 1));
    if (abstract) {
      addr.sun_path[0] = '\0';
    }
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), len), 0)
        << std::strerror(errno);
  }

  // The next datagram, or nothing when none comes within `timeout`.
  std::optional<std::string> Next(std::chrono::milliseconds timeout) {
    pollfd p{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
      return std::nullopt;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    if (n < 0) {
      return std::nullopt;
    }
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  // Abstract names have no directory to keep them apart.
  static int NextAbstractSocket() {
    static int count = 0;
    return ++count;
  }

  TempDir dir_;
  std::string name_;
  UniqueFd fd_;
  ScopedEnv env_;
};

}  // namespace vq::testing
