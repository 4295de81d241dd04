// The service object on a real gRPC server, reached over an in-process channel:
// health checks answer while several tasks are running, and the tasks, each on
// its own worker, end with their own answers.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/vq_node_adm_service.h"
#include "support/fake_host.h"
#include "support/log_capture.h"
#include "tasks/task_observer.h"

namespace vq::server {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using vq::testing::Reply;

constexpr auto kWait = std::chrono::seconds(30);

// Holds every reboot's shutdown command until Release().
class HeldShutdown {
 public:
  Reply Hold() {
    std::unique_lock lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    return Reply::Ok();
  }
  // True once `count` commands are held.
  bool WaitHeld(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return held_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

class ServiceConcurrencyTest : public ::testing::Test {
 protected:
  ServiceConcurrencyTest() : service_(logs_.Log(), host_.Env()) {
    host_.Runner().Otherwise([this](const host::Command& cmd) {
      return cmd.program == "shutdown" ? shutdown_.Hold() : Reply::Ok();
    });
    grpc::ServerBuilder builder;
    builder.RegisterService(static_cast<grpc::health::v1::Health::Service*>(&service_));
    builder.RegisterService(static_cast<vqnodeadm::VQNodeAdm::Service*>(&service_));
    server_ = builder.BuildAndStart();
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  }
  ~ServiceConcurrencyTest() override {
    // Whatever a failed test left held must not keep the server from stopping.
    shutdown_.Release();
    server_->Shutdown(std::chrono::system_clock::now() + kWait);
  }

  vq::testing::FakeHost host_;
  vq::testing::LogCapture logs_;
  HeldShutdown shutdown_;
  VqNodeAdmService service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ServiceConcurrencyTest, HealthAnswersWhileTasksRun) {
  constexpr int kTasks = 4;
  ASSERT_NE(server_, nullptr);
  std::vector<vqnodeadm::RebootNodeResponse> answers(kTasks);
  std::vector<grpc::Status> statuses(kTasks);
  std::vector<std::thread> tasks;
  tasks.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([this, i, &answers, &statuses] {
      auto stub = vqnodeadm::VQNodeAdm::NewStub(channel_);
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 2 * kWait);
      vqnodeadm::RebootNodeTask task;
      task.set_task_id("reboot-" + std::to_string(i));
      statuses[i] = stub->RebootNode(&ctx, task, &answers[i]);
    });
  }
  // Every task is now inside its handler, on a worker of its own.
  const bool all_held = shutdown_.WaitHeld(kTasks);
  EXPECT_TRUE(all_held) << "the tasks did not run at once";

  constexpr int kCheckers = 4;
  std::vector<int> serving(kCheckers, 0);
  std::vector<std::thread> checkers;
  checkers.reserve(kCheckers);
  for (int c = 0; c < kCheckers; ++c) {
    checkers.emplace_back([this, c, &serving] {
      auto stub = grpc::health::v1::Health::NewStub(channel_);
      for (int n = 0; n < 20; ++n) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + kWait);
        HealthCheckRequest req;
        req.set_service(n % 2 == 0 ? "" : "vqnodeadm.VQNodeAdm");
        HealthCheckResponse resp;
        if (stub->Check(&ctx, req, &resp).ok() && resp.status() == HealthCheckResponse::SERVING) {
          ++serving[c];
        }
      }
    });
  }
  for (std::thread& t : checkers) {
    t.join();
  }
  // Only now may the tasks end: every check above ran while they were held.
  shutdown_.Release();
  for (std::thread& t : tasks) {
    t.join();
  }

  EXPECT_EQ(serving, std::vector<int>(kCheckers, 20));
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_TRUE(statuses[i].ok()) << statuses[i].error_message();
    EXPECT_EQ(answers[i].task_id(), "reboot-" + std::to_string(i));
    EXPECT_EQ(answers[i].code(), 0u);
    EXPECT_EQ(answers[i].message(), "reboot scheduled in 1 minute");
  }
}

// Every observer of the list sees each task call's identity as it starts and its
// answer as it ends, in the list's order.
class Recorder final : public tasks::TaskObserver {
 public:
  Recorder(std::string name, std::mutex& mu, std::vector<std::string>& seen)
      : name_(std::move(name)), mu_(mu), seen_(seen) {}
  void Started(const tasks::TaskCall& call) override {
    std::lock_guard lock(mu_);
    seen_.push_back(name_ + " started " + std::string(call.kind) + " " + std::string(call.task_id) +
                    " peer=" + (call.peer.empty() ? "no" : "yes") +
                    " client=" + std::string(call.client));
  }
  void Ended(const tasks::TaskCall& call, const tasks::TaskEnd& end) override {
    std::lock_guard lock(mu_);
    seen_.push_back(name_ + " ended " + std::string(call.task_id) + " " + std::to_string(end.code) +
                    " " + std::string(end.message));
  }

 private:
  std::string name_;
  std::mutex& mu_;
  std::vector<std::string>& seen_;
};

TEST(TaskObserversTest, SeeTheCallAndItsAnswer) {
  vq::testing::FakeHost host;
  vq::testing::LogCapture logs;
  std::mutex mu;
  std::vector<std::string> seen;
  tasks::TaskObservers observers{std::make_shared<Recorder>("a", mu, seen),
                                 std::make_shared<Recorder>("b", mu, seen)};
  VqNodeAdmService service(logs.Log(), host.Env(), {}, std::move(observers));
  grpc::ServerBuilder builder;
  builder.RegisterService(static_cast<vqnodeadm::VQNodeAdm::Service*>(&service));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto stub = vqnodeadm::VQNodeAdm::NewStub(server->InProcessChannel(grpc::ChannelArguments()));
  grpc::ClientContext ctx;
  vqnodeadm::RebootNodeTask task;
  task.set_task_id("r-1");
  vqnodeadm::RebootNodeResponse resp;
  ASSERT_TRUE(stub->RebootNode(&ctx, task, &resp).ok());
  server->Shutdown(std::chrono::system_clock::now() + kWait);

  // The observers wrote under the lock; the runtime's hand-off to this thread is
  // invisible to ThreadSanitizer.
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"a started RebootNode r-1 peer=yes client=",
                                            "b started RebootNode r-1 peer=yes client=",
                                            "a ended r-1 0 reboot scheduled in 1 minute",
                                            "b ended r-1 0 reboot scheduled in 1 minute"}));
}

}  // namespace
}  // namespace vq::server
