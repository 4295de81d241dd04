// The Unix socket listener: born root's alone, a stale file taken over, anything
// else at the path refused untouched.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "grpc/health/v1/health.grpc.pb.h"
#include "server/internal/unix_socket.h"
#include "server/listen.h"
#include "server/vq_node_adm_service.h"
#include "support/fake_host.h"
#include "support/socket_listener.h"
#include "support/temp_dir.h"

namespace vq::server {
namespace {

using namespace std::chrono_literals;

// A socket file that nobody listens on any more, as a killed daemon leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(UnixSocketTest, ServesOnTheSocketAloneAsItsOwnersOnly) {
  testing::TempDir dir;
  const std::string path = dir.File("control.sock");
  LeaveStaleSocket(path);
  testing::FakeHost host;
  VqNodeAdmService service(log::Logger(), host.Env());
  config::ServerConfig cfg;
  cfg.UnixSocket = path;
  const mode_t umask_before = ::umask(0);  // the mode must not depend on the caller's umask
  Result<std::unique_ptr<grpc::Server>> server = Listen(log::Logger(), service, nullptr, cfg);
  ::umask(umask_before);
  ASSERT_TRUE(server.ok()) << server.error().Message();

  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  auto stub = grpc::health::v1::Health::NewStub(
      grpc::CreateChannel("unix://" + path, grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  ASSERT_TRUE(stub->Check(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  (*server)->Shutdown(std::chrono::system_clock::now() + 5s);
}

TEST(UnixSocketTest, RefusesAPathThatIsNotAStaleSocket) {
  testing::TempDir dir;
  const std::string file = dir.File("control.sock");
  std::ofstream(file) << "an operator's file\n";
  const std::string live = dir.File("live.sock");
  testing::SocketListener listener(live);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {file, "listen unix " + file + ": the path exists and is not a socket"},
      {live, "listen unix " + live + ": bind: address already in use"},
      {dir.File(std::string(120, 's')), "the path is longer than a socket address holds"},
  };
  for (const Case& c : cases) {
    Error err = ClearStaleSocket(c.path);
    ASSERT_FALSE(err.ok()) << c.path;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
  }
  // Neither the file nor the live socket was touched.
  std::ifstream kept(file);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "an operator's file");
  struct stat st {};
  EXPECT_EQ(::lstat(live.c_str(), &st), 0);
}

}  // namespace
}  // namespace vq::server
