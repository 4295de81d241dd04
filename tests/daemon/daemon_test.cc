// What the server tells the service manager over its life, read from a stand-in
// for its notification socket: readiness once it serves, the running tasks, the
// watchdog's pings while it answers, and the stop or the hand-over to a new
// version of the program file.
#include "daemon/daemon.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/service_manager.h"
#include "host/system_host.h"
#include "pkg/vqnodeadm/vq_node_adm.grpc.pb.h"
#include "support/fake_host.h"
#include "support/notify_socket.h"
#include "util/unique_fd.h"

namespace vq::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeHost;
using testing::NotifySocket;
using testing::Reply;
using testing::ScopedEnv;

// A TCP port on the loopback address that nobody listened on a moment ago.
int FreePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return ntohs(addr.sin_port);
}

// Runs the daemon on a thread of its own, with the real line to the service
// manager and the real monotonic clock for the watchdog's pings, and stops it with SIGTERM as the
// service manager does. The signals are blocked on the test's thread too, so that only the server's
// waiter takes them.
class RunningServer {
 public:
  // `new_program`, if given, receives the program path after a stop for a new version.
  explicit RunningServer(FakeHost& host, std::string* new_program = nullptr)
      : port_(FreePort()), env_(host.Env()) {
    env_.service_manager = {.notify = host::NotifyServiceManager,
                            .watchdog = host::ServiceManagerWatchdog};
    env_.monotonic = host::SteadyClock;
    cfg_.Server = {.IP = "127.0.0.1", .Port = port_, .Protocol = "tcp", .TLS = {}};
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    result_ = std::async(std::launch::async, [this, new_program] {
      return Run(log::Logger(), env_, std::nullopt, &cfg_, new_program);
    });
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() {
    if (result_.valid()) {
      (void)Stop();
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends SIGTERM to the process and returns what Run returned.
  std::optional<Error> Stop() {
    ::kill(::getpid(), SIGTERM);
    return Returned();
  }

  // What Run returned, nothing if it has not within 10 seconds.
  std::optional<Error> Returned() {
    if (result_.wait_for(10s) != std::future_status::ready) {
      return std::nullopt;
    }
    return result_.get();
  }

 private:
  int port_;
  host::HostEnv env_;
  config::AppConfig cfg_;
  sigset_t previous_{};
  std::future<Error> result_;
};

// Reads the notifications in order, keeping every one it has read.
class Notifications {
 public:
  explicit Notifications(NotifySocket& socket) : socket_(socket) {}

  // Reads until `state` comes; false when it does not within a few seconds.
  bool WaitFor(const std::string& state) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<std::string> next = socket_.Next(100ms);
      if (next) {
        read_.push_back(*next);
        if (*next == state) {
          return true;
        }
      }
    }
    return false;
  }

  const std::vector<std::string>& Read() const { return read_; }

  // All read but the watchdog's pings.
  std::vector<std::string> WithoutPings() const {
    std::vector<std::string> out;
    std::copy_if(read_.begin(), read_.end(), std::back_inserter(out),
                 [](const std::string& s) { return s != "WATCHDOG=1"; });
    return out;
  }

 private:
  NotifySocket& socket_;
  std::vector<std::string> read_;
};

TEST(DaemonTest, TellsTheServiceManagerReadinessTasksPingsAndTheStop) {
  NotifySocket socket;
  // Pinged every 100 ms.
  ScopedEnv watchdog({{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", std::nullopt}});
  FakeHost host;
  // The reboot's command waits until the test has seen the task in the status.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  host.Runner().Otherwise([released](const host::Command&) {
    released.wait_for(10s);
    return Reply::Ok();
  });
  Notifications told(socket);
  RunningServer server(host);

  ASSERT_TRUE(told.WaitFor("STATUS=serving; no task running"))
      << ::testing::PrintToString(told.Read());
  ASSERT_TRUE(told.WaitFor("WATCHDOG=1"));

  auto stub = vqnodeadm::VQNodeAdm::NewStub(
      grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials()));
  auto call = std::async(std::launch::async, [&] {
    grpc::ClientContext ctx;
    vqnodeadm::RebootNodeTask req;
    req.set_task_id("r-1\nsecond line");
    vqnodeadm::RebootNodeResponse resp;
    return stub->RebootNode(&ctx, req, &resp).ok();
  });
  EXPECT_TRUE(told.WaitFor("STATUS=serving; 1 task running: RebootNode r-1?second line"));
  release.set_value();
  EXPECT_TRUE(call.get());
  EXPECT_TRUE(told.WaitFor("STATUS=serving; no task running"));

  std::optional<Error> stopped = server.Stop();
  ASSERT_TRUE(stopped.has_value()) << "Run did not return after SIGTERM";
  EXPECT_TRUE(stopped->ok()) << stopped->Message();
  EXPECT_TRUE(told.WaitFor("STOPPING=1"));

  EXPECT_THAT(told.WithoutPings(),
              ElementsAre("READY=1", "STATUS=serving; no task running",
                          "STATUS=serving; 1 task running: RebootNode r-1?second line",
                          "STATUS=serving; no task running", "STOPPING=1"));
  // Pings only while serving: after readiness, and none once the stop began.
  const std::vector<std::string>& all = told.Read();
  EXPECT_EQ(all.front(), "READY=1");
  EXPECT_EQ(all.back(), "STOPPING=1");
  EXPECT_EQ(socket.Next(300ms), std::nullopt);
}

TEST(DaemonTest, TellsNothingWithoutAServiceManager) {
  NotifySocket socket(/*named=*/false);
  ScopedEnv watchdog({{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", std::nullopt}});
  FakeHost host;
  RunningServer server(host);
  auto stub = vqnodeadm::VQNodeAdm::NewStub(
      grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials()));
  // Served: a task call is answered.
  grpc::ClientContext ctx;
  ctx.set_wait_for_ready(true);
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  vqnodeadm::RebootNodeTask req;
  req.set_task_id("r-1");
  vqnodeadm::RebootNodeResponse resp;
  EXPECT_TRUE(stub->RebootNode(&ctx, req, &resp).ok());
  std::optional<Error> stopped = server.Stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->ok()) << stopped->Message();
  EXPECT_EQ(socket.Next(300ms), std::nullopt);
}

TEST(DaemonTest, HandsOverToAReplacedProgramFileWithAReloadNotStop) {
  NotifySocket socket;
  ScopedEnv watchdog({{"WATCHDOG_USEC", std::nullopt}, {"WATCHDOG_PID", std::nullopt}});
  FakeHost host;
  // The program file, replaced below as dpkg does: a new file renamed over it.
  const std::filesystem::path bin = std::filesystem::path(host.Env().root) / "usr-bin";
  std::filesystem::create_directories(bin);
  const std::string program = bin / "vq-node-adm";
  { std::ofstream(program) << "old"; }
  std::filesystem::create_directories(host.Env().Proc("self"));
  std::filesystem::create_symlink(program, host.Env().Proc("self/exe"));
  Notifications told(socket);
  std::string new_program;
  RunningServer server(host, &new_program);
  ASSERT_TRUE(told.WaitFor("STATUS=serving; no task running"));

  { std::ofstream(program + ".dpkg-new") << "new"; }
  std::filesystem::rename(program + ".dpkg-new", program);
  std::optional<Error> returned = server.Returned();
  ASSERT_TRUE(returned.has_value()) << "Run did not return for the new version";
  EXPECT_TRUE(returned->Is(errNewVersionInstalled)) << returned->Message();
  EXPECT_EQ(new_program, program);
  // systemd keeps the service active while the same process goes on as the new
  // version: a reload with its time, never a stop.
  std::vector<std::string> states = told.WithoutPings();
  while (std::optional<std::string> next = socket.Next(300ms)) {
    states.push_back(*next);
  }
  ASSERT_EQ(states.size(), 3U) << ::testing::PrintToString(states);
  EXPECT_EQ(states[0], "READY=1");
  EXPECT_THAT(states[2], ::testing::MatchesRegex("RELOADING=1\nMONOTONIC_USEC=[0-9]+"));
}

}  // namespace
}  // namespace vq::daemon
