// The service object on a real gRPC server, reached over an in-process channel:
// the tasks run one at a time in the order they arrived, health checks answer
// while one runs and others wait, and each task ends with its own answer.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
  bool WaitHeld(int count, std::chrono::milliseconds wait = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return held_ >= count; });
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

// The task identifiers in the order their calls ended.
class EndOrder final : public tasks::TaskObserver {
 public:
  void Started(const tasks::TaskCall& /*call*/) override {}
  void Ended(const tasks::TaskCall& call, const tasks::TaskEnd& /*end*/) override {
    std::lock_guard lock(mu_);
    ended_.emplace_back(call.task_id);
  }
  std::vector<std::string> Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ended_;
};

class ServiceConcurrencyTest : public ::testing::Test {
 protected:
  ServiceConcurrencyTest() : service_(logs_.Log(), host_.Env(), {}, {end_order_}) {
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
  std::shared_ptr<EndOrder> end_order_ = std::make_shared<EndOrder>();
  VqNodeAdmService service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Calls `count` RebootNode tasks, one after the other's arrival: each waits until
// the service has logged the one before it, so that their order is known.
class Reboots {
 public:
  Reboots(std::shared_ptr<grpc::Channel> channel, int count)
      : channel_(std::move(channel)),
        answers_(count),
        statuses_(count),
        contexts_(count),
        done_(count) {}
  ~Reboots() { Join(); }
  void Start(int i) {
    contexts_[i].set_deadline(std::chrono::system_clock::now() + 2 * kWait);
    threads_.emplace_back([this, i] {
      auto stub = vqnodeadm::VQNodeAdm::NewStub(channel_);
      vqnodeadm::RebootNodeTask task;
      task.set_task_id("reboot-" + std::to_string(i));
      statuses_[i] = stub->RebootNode(&contexts_[i], task, &answers_[i]);
      done_[i] = true;
    });
  }
  void Cancel(int i) { contexts_[i].TryCancel(); }
  void Join() {
    for (std::thread& t : threads_) {
      t.join();
    }
    threads_.clear();
  }
  const vqnodeadm::RebootNodeResponse& Answer(int i) const { return answers_[i]; }
  const grpc::Status& Status(int i) const { return statuses_[i]; }
  // True once call i has its answer or its status.
  bool Done(int i) const { return done_[i]; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::vector<vqnodeadm::RebootNodeResponse> answers_;
  std::vector<grpc::Status> statuses_;
  std::vector<grpc::ClientContext> contexts_;
  std::vector<std::atomic<bool>> done_;
  std::vector<std::thread> threads_;
};

// How many of the log's lines are `line`.
int Count(const vq::testing::LogCapture& logs, const std::string& msg) {
  int n = 0;
  for (const auto& entry : logs.Entries()) {
    n += entry.value("msg", std::string()) == msg ? 1 : 0;
  }
  return n;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(ServiceConcurrencyTest, TasksRunOneAtATimeInArrivalOrderAndHealthDoesNotWait) {
  constexpr int kTasks = 4;
  ASSERT_NE(server_, nullptr);
  Reboots reboots(channel_, kTasks);
  reboots.Start(0);
  ASSERT_TRUE(shutdown_.WaitHeld(1));
  for (int i = 1; i < kTasks; ++i) {
    reboots.Start(i);
    ASSERT_TRUE(WaitUntil([&] { return Count(logs_, "waiting for task reboot-0 to end") == i; }));
  }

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
  EXPECT_EQ(serving, std::vector<int>(kCheckers, 20));
  // Still one shutdown only: the others wait for their turn.
  EXPECT_FALSE(shutdown_.WaitHeld(2, std::chrono::milliseconds(300)));
  shutdown_.Release();
  reboots.Join();

  EXPECT_EQ(end_order_->Ended(),
            (std::vector<std::string>{"reboot-0", "reboot-1", "reboot-2", "reboot-3"}));
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_TRUE(reboots.Status(i).ok()) << reboots.Status(i).error_message();
    EXPECT_EQ(reboots.Answer(i).task_id(), "reboot-" + std::to_string(i));
    EXPECT_EQ(reboots.Answer(i).code(), 0u);
  }
}

TEST_F(ServiceConcurrencyTest, AWaitingCallWhoseClientGaveUpLeavesWithoutRunning) {
  ASSERT_NE(server_, nullptr);
  Reboots reboots(channel_, 3);
  reboots.Start(0);
  ASSERT_TRUE(shutdown_.WaitHeld(1));
  reboots.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return Count(logs_, "waiting for task reboot-0 to end") == 1; }));
  reboots.Start(2);
  ASSERT_TRUE(WaitUntil([&] { return Count(logs_, "waiting for task reboot-0 to end") == 2; }));
  reboots.Cancel(1);
  // It leaves the line at once, while the first still runs.
  ASSERT_TRUE(WaitUntil([&] { return Count(logs_, "client cancelled request") == 1; }));
  shutdown_.Release();
  reboots.Join();

  EXPECT_EQ(reboots.Answer(0).code(), 0u);
  EXPECT_EQ(reboots.Status(1).error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(reboots.Answer(2).code(), 0u);
  EXPECT_EQ(host_.Runner().Calls().size(), 2u) << "the cancelled call ran nothing";
}

TEST_F(ServiceConcurrencyTest, CallsPastTheWaitingLimitAreRefused) {
  ASSERT_NE(server_, nullptr);
  constexpr int kAdmitted = 1 + static_cast<int>(tasks::TaskQueue::kMaxWaiting);
  Reboots reboots(channel_, kAdmitted + 1);
  reboots.Start(0);
  ASSERT_TRUE(shutdown_.WaitHeld(1));
  for (int i = 1; i < kAdmitted; ++i) {
    reboots.Start(i);
  }
  ASSERT_TRUE(
      WaitUntil([&] { return Count(logs_, "waiting for task reboot-0 to end") == kAdmitted - 1; }));
  reboots.Start(kAdmitted);
  // Refused while the line is full: before the first call is let go.
  ASSERT_TRUE(WaitUntil([&] { return reboots.Done(kAdmitted); }));
  shutdown_.Release();
  reboots.Join();

  EXPECT_EQ(reboots.Status(kAdmitted).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  for (int i = 0; i < kAdmitted; ++i) {
    EXPECT_TRUE(reboots.Status(i).ok()) << i;
    EXPECT_EQ(reboots.Answer(i).code(), 0u) << i;
  }
  EXPECT_EQ(Count(logs_, "got task RebootNode"), kAdmitted) << "the refused call never started";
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
