#include "host/cloud_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
// retried after a pause of 10ms until the limit. The fake host's pauses return at
// once and move its monotonic clock, so the limit passes without waiting.
TEST(NotifyCloudInit, FullListenQueueIsRetriedUntilTheLimit) {
  using std::chrono::milliseconds;
  using Pauses = std::vector<std::chrono::nanoseconds>;
  FakeHost host;
  SocketListener listener(host.Under(kCloudInitSocket), /*backlog=*/0);
  // Fills the queue: one connection waits unaccepted (closing the client side
  // leaves it queued).
  ConnectAndClose(host.Under(kCloudInitSocket));

  // Four attempts: the last pause is what was left of the limit.
  Error err = NotifyCloudInit(log::Logger(), host.Env(), "FAIL", milliseconds(25));
  EXPECT_EQ(err.Message(), "failed to dial: dial unix /var/run/vq-node-adm/unix.sock: i/o timeout");
  EXPECT_EQ(host.Pauses(), (Pauses{milliseconds(10), milliseconds(10), milliseconds(5)}));

  // Room in the queue within the limit, after the second pause: the third
  // attempt goes through.
  host.ClearPauses();
  host::HostEnv env = host.Env();
  env.pause = [&host, &listener](std::chrono::nanoseconds d) {
    host.Env().pause(d);
    if (host.Pauses().size() == 2) {
      int conn = ::accept(listener.Fd(), nullptr, nullptr);
      EXPECT_EQ(SocketListener::ReadToEnd(conn), "");  // the filler
      ::close(conn);
    }
  };
  err = NotifyCloudInit(log::Logger(), env, "SUCCESS", std::chrono::seconds(5));
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(host.Pauses(), (Pauses{milliseconds(10), milliseconds(10)}));
  EXPECT_THAT(listener.Drain(), ElementsAre("SUCCESS"));
}

}  // namespace
}  // namespace vq::host
