// The watchdog's listener check against the three listeners it must tell apart:
// one that takes the connection, one that leaves it in the kernel's queue (the
// starved runtime), and none at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "server/health_probe.h"
#include "util/unique_fd.h"

namespace vq::server {
namespace {

using namespace std::chrono_literals;

// A loopback listener on a port of its own.
struct Listener {
  Listener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd.Get(), sa, len), 0);
    EXPECT_EQ(::listen(fd.Get(), 8), 0);
    EXPECT_EQ(::getsockname(fd.Get(), sa, &len), 0);
    port = ntohs(addr.sin_port);
  }
  config::ServerConfig Config(const std::string& ip) const {
    config::ServerConfig cfg;
    cfg.IP = ip;
    cfg.Port = port;
    return cfg;
  }

  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
};

TEST(ListenerAcceptsTest, OnlyATakenConnectionCounts) {
  {
    Listener taking;
    // Takes one connection and closes it, as a TLS listener does with a client
    // that began in plain HTTP/2.
    std::thread server([&] { UniqueFd conn(::accept(taking.fd.Get(), nullptr, nullptr)); });
    // Every address is reached through loopback.
    EXPECT_TRUE(ListenerAccepts(taking.Config(""), 2s));
    server.join();
  }
  {
    Listener queued;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ListenerAccepts(queued.Config("127.0.0.1"), 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  config::ServerConfig gone_cfg;
  {
    Listener gone;
    gone_cfg = gone.Config("0.0.0.0");
  }
  EXPECT_FALSE(ListenerAccepts(gone_cfg, 2s));
}

// Root's socket alone: the check connects there, not to a TCP port.
TEST(ListenerAcceptsTest, SocketAloneIsCheckedOnTheSocket) {
  char dir[] = "/tmp/listener-probe-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  config::ServerConfig cfg;
  cfg.UnixSocket = std::string(dir) + "/control.sock";
  EXPECT_FALSE(ListenerAccepts(cfg, 200ms));  // nothing listens yet
  {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, cfg.UnixSocket.data(), cfg.UnixSocket.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd.Get(), 8), 0);
    // Takes the connection, reads the preface and answers, as the runtime does
    // (a peer that closed at once would fail the preface's send on this socket).
    std::thread server([&] {
      UniqueFd conn(::accept(fd.Get(), nullptr, nullptr));
      char preface[64];
      EXPECT_GT(::recv(conn.Get(), preface, sizeof preface, 0), 0);
      EXPECT_EQ(::send(conn.Get(), "x", 1, MSG_NOSIGNAL), 1);
    });
    EXPECT_TRUE(ListenerAccepts(cfg, 2s));
    server.join();
    // Queued but never taken: the starved runtime.
    EXPECT_FALSE(ListenerAccepts(cfg, 200ms));
  }
  ::unlink(cfg.UnixSocket.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vq::server
