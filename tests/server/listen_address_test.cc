#include "server/internal/listen_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vq::server {
namespace {

TEST(ListenAddressTest, AcceptsUsableAddresses) {
  struct Case {
    const char* network;
    const char* address;
    const char* want;
  } cases[] = {
      {"tcp", "127.0.0.1:0", "127.0.0.1:0"},
      {"tcp4", "127.0.0.1:0", "127.0.0.1:0"},
      {"tcp4", ":0", "0.0.0.0:0"},
      {"tcp", "localhost:0", nullptr},  // resolved; the family depends on the host
  };
  for (const Case& c : cases) {
    Result<std::string> got = PrepareListenAddress(c.network, c.address);
    ASSERT_TRUE(got.ok()) << c.address << ": " << got.error().Message();
    if (c.want != nullptr) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ListenAddressTest, RefusesWithListenerStyleMessages) {
  struct Case {
    const char* network;
    const char* address;
    const char* want;
  } cases[] = {
      {"", "127.0.0.1:7000", "listen : unknown network "},
      {"udp", "127.0.0.1:7000", "listen udp: unknown network udp"},
      {"tcp", "::1:7000", "listen tcp: address ::1:7000: too many colons in address"},
      {"tcp", "127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"tcp", "127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"tcp", "127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = PrepareListenAddress(c.network, c.address);
    ASSERT_FALSE(got.ok()) << c.address;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(ListenAddressTest, ReportsAnAddressInUse) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  Result<std::string> got = PrepareListenAddress("tcp", address);
  ::close(fd);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "listen tcp " + address + ": bind: address already in use");
}

}  // namespace
}  // namespace vq::server
