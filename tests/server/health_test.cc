// The health service as a client sees it, over an in-process channel to a server
// built the way server::Listen builds it (callback health service, synchronous task
// service on one server).
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grpc/health/v1/health.grpc.pb.h"
#include "server/vq_node_adm_service.h"
#include "support/fake_host.h"

namespace vq::server {
namespace {

using grpc::experimental::InterceptionHookPoints;
using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

// Records the check status that the server sends.
class SentRecorder {
 public:
  void Record(HealthCheckResponse::ServingStatus status) {
    std::lock_guard lock(mu_);
    sent_ = status;
    cv_.notify_all();
  }

  std::optional<HealthCheckResponse::ServingStatus> WaitSent() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return sent_.has_value(); });
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<HealthCheckResponse::ServingStatus> sent_;
};

class RecordingInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit RecordingInterceptor(SentRecorder& sent) : sent_(sent) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      sent_.Record(static_cast<const HealthCheckResponse*>(methods->GetSendMessage())->status());
    }
    methods->Proceed();
  }

 private:
  SentRecorder& sent_;
};

class RecordingFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit RecordingFactory(SentRecorder& sent) : sent_(sent) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    return new RecordingInterceptor(sent_);
  }

 private:
  SentRecorder& sent_;
};

// The health service as the server registers it, with a hold in front of its
// Check: a held check waits until the server has seen the call given up (the
// client's cancellation or the passed deadline), then lets the real handler
// answer. The runtime delivers a cancellation to the call on a thread of its own,
// so without the hold the handler may run before it has arrived.
class HeldHealth final : public Health::CallbackService {
 public:
  explicit HeldHealth(VqNodeAdmService& real) : real_(real) {}

  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* ctx, const HealthCheckRequest* req,
                                  HealthCheckResponse* resp) override {
    {
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.notify_all();
    }
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!ctx->IsCancelled() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    saw_given_up_ = ctx->IsCancelled();
    return real_.Check(ctx, req, resp);
  }

  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return arrived_; });
  }

  // Read once the answer was sent.
  bool SawGivenUp() const { return saw_given_up_; }

 private:
  VqNodeAdmService& real_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  std::atomic<bool> saw_given_up_ = false;
};

class HealthTest : public ::testing::Test {
 protected:
  // With `sent`, the health service is held (HeldHealth) and what it sends is
  // recorded there.
  void Start(SentRecorder* sent = nullptr) {
    grpc::ServerBuilder builder;
    if (sent != nullptr) {
      builder.RegisterService(&held_);
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> recorders;
      recorders.push_back(std::make_unique<RecordingFactory>(*sent));
      builder.experimental().SetInterceptorCreators(std::move(recorders));
    } else {
      builder.RegisterService(static_cast<Health::CallbackService*>(&service_));
    }
    builder.RegisterService(static_cast<vqnodeadm::VQNodeAdm::Service*>(&service_));
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = Health::NewStub(server_->InProcessChannel({}));
  }

  void Stop() {
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now() + 5s);
      server_.reset();
    }
  }

  void TearDown() override { Stop(); }

  // Sends a check, gives it up on the client (by cancelling it, or by letting its
  // deadline pass) while the server holds it, and returns what the server then
  // sends.
  HealthCheckResponse::ServingStatus AnswerToGivenUpCheck(bool cancel) {
    SentRecorder sent;
    Start(&sent);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + (cancel ? 60s : 200ms));
    HealthCheckRequest req;
    HealthCheckResponse resp;
    std::promise<grpc::Status> done;
    stub_->async()->Check(&ctx, &req, &resp,
                          [&done](grpc::Status s) { done.set_value(std::move(s)); });
    if (!held_.WaitArrived()) {
      ADD_FAILURE() << "the check never reached the server";
      ctx.TryCancel();
      done.get_future().wait();
      return HealthCheckResponse::SERVICE_UNKNOWN;
    }
    if (cancel) {
      ctx.TryCancel();
    }
    EXPECT_EQ(done.get_future().get().error_code(),
              cancel ? grpc::StatusCode::CANCELLED : grpc::StatusCode::DEADLINE_EXCEEDED);
    std::optional<HealthCheckResponse::ServingStatus> answer = sent.WaitSent();
    Stop();
    EXPECT_TRUE(held_.SawGivenUp()) << "the server never saw the call given up";
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(HealthCheckResponse::SERVICE_UNKNOWN);
  }

  testing::FakeHost host_;
  VqNodeAdmService service_{log::Logger(), host_.Env()};
  HeldHealth held_{service_};
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<Health::Stub> stub_;
};

TEST_F(HealthTest, EveryServiceNameIsServing) {
  Start();
  for (const char* name : {"", "vqnodeadm.VQNodeAdm", "no.such.VqNodeAdmService"}) {
    SCOPED_TRACE(name);
    grpc::ClientContext ctx;
    HealthCheckRequest req;
    req.set_service(name);
    HealthCheckResponse resp;
    grpc::Status status = stub_->Check(&ctx, req, &resp);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);
  }
}

TEST_F(HealthTest, WatchAndListAreRefused) {
  Start();
  grpc::ClientContext watch_ctx;
  std::unique_ptr<grpc::ClientReader<HealthCheckResponse>> watch =
      stub_->Watch(&watch_ctx, HealthCheckRequest());
  HealthCheckResponse update;
  EXPECT_FALSE(watch->Read(&update));
  grpc::Status watched = watch->Finish();
  EXPECT_EQ(watched.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(watched.error_message(), "Watching is not supported");

  grpc::ClientContext list_ctx;
  grpc::health::v1::HealthListResponse listed;
  grpc::Status list = stub_->List(&list_ctx, {}, &listed);
  EXPECT_EQ(list.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(list.error_message(), "Listing is not supported");
}

TEST_F(HealthTest, CheckOfACancelledCallIsAnsweredEmpty) {
  EXPECT_EQ(AnswerToGivenUpCheck(/*cancel=*/true), HealthCheckResponse::UNKNOWN);
}

// The runtime reports a passed deadline as a cancellation too; that is not one.
TEST_F(HealthTest, CheckAfterThePassedDeadlineIsServing) {
  EXPECT_EQ(AnswerToGivenUpCheck(/*cancel=*/false), HealthCheckResponse::SERVING);
}

}  // namespace
}  // namespace vq::server
