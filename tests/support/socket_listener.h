// A Unix stream socket that a test listens on, as the node's cloud-init does.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::testing {

// A Unix stream socket listening on `path` (accepting without blocking).
// Connections queue until Drain(), which reads each one to its end: call it once
// the client has closed its side.
class SocketListener {
 public:
  explicit SocketListener(const std::string& path, int backlog = 16) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof addr.sun_path) << path;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, backlog), 0) << std::strerror(errno);
  }
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;
  ~SocketListener() { ::close(fd_); }

  int Fd() const { return fd_; }

  // What every connection made since the last call sent, in order.
  std::vector<std::string> Drain() const {
    std::vector<std::string> got;
    for (;;) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        return got;
      }
      got.push_back(ReadToEnd(conn));
      ::close(conn);
    }
  }

  static std::string ReadToEnd(int conn) {
    std::string data;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(conn, buf, sizeof buf)) > 0) {
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  int fd_ = -1;
};

}  // namespace vq::testing
