#include "host/cloud_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_host.h"
#include "support/log_capture.h"
#include "support/socket_listener.h"

namespace vq::host {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeHost;
using vq::testing::LogCapture;
using vq::testing::SocketListener;

void ConnectAndClose(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  ::close(fd);
}

TEST(NotifyCloudInit, SendsTheBareStatusWordOnItsOwnConnection) {
  FakeHost host;
  SocketListener listener(host.Under(kCloudInitSocket));
  for (const char* word : {"SUCCESS", "FAIL"}) {
    Error err = NotifyCloudInit(log::Logger(), host.Env(), word);
    ASSERT_TRUE(err.ok()) << err.Message();
  }
  EXPECT_THAT(listener.Drain(), ElementsAre("SUCCESS", "FAIL"));
}

TEST(NotifyCloudInit, NoListenerIsADialErrorNamingTheNodesPath) {
  FakeHost host;
  LogCapture logs;
  Error err = NotifyCloudInit(logs.Log(), host.Env(), "SUCCESS");
  const std::string cause =
      "dial unix /var/run/vq-node-adm/unix.sock: connect: no such file or directory";
  EXPECT_EQ(err.Message(), "failed to dial: " + cause);
  EXPECT_THAT(logs.Lines(), ElementsAre("error|failed to dial|error=" + cause));
}

TEST(NotifyCloudInit, APathTooLongForTheSocketAddressFailsUntruncated) {
  FakeHost host;
  host::HostEnv env = host.Env();
  env.root = std::string(100, 'r');
  Error err = NotifyCloudInit(log::Logger(), env, "FAIL");
  EXPECT_EQ(err.Message(),
            "failed to dial: dial unix /var/run/vq-node-adm/unix.sock: file name too long");
}

// A Unix socket whose listen queue is full refuses at once; the connection is
// retried until the limit.
TEST(NotifyCloudInit, FullListenQueueIsRetriedUntilTheLimit) {
  FakeHost host;
  SocketListener listener(host.Under(kCloudInitSocket), /*backlog=*/0);
  // Fills the queue: one connection waits unaccepted (closing the client side
  // leaves it queued).
  ConnectAndClose(host.Under(kCloudInitSocket));

  const auto start = std::chrono::steady_clock::now();
  Error err = NotifyCloudInit(log::Logger(), host.Env(), "FAIL", std::chrono::milliseconds(300));
  EXPECT_EQ(err.Message(), "failed to dial: dial unix /var/run/vq-node-adm/unix.sock: i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Room in the queue within the limit: the word goes through.
  std::thread accept_later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int conn = ::accept(listener.Fd(), nullptr, nullptr);
    EXPECT_EQ(SocketListener::ReadToEnd(conn), "");  // the filler
    ::close(conn);
  });
  err = NotifyCloudInit(log::Logger(), host.Env(), "SUCCESS", std::chrono::seconds(5));
  accept_later.join();
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_THAT(listener.Drain(), ElementsAre("SUCCESS"));
}

}  // namespace
}  // namespace vq::host
