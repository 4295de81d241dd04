// The health service as a client sees it, over an in-process channel to a server
// built the way StartServer builds it (callback health service, synchronous task
// service on one server).
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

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
#include "server/vq_node_adm_server.h"
#include "support/fake_host.h"

namespace vq::server {
namespace {

using grpc::experimental::InterceptionHookPoints;
using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

// Holds every call between the arrival of its request and its handler until the
// test releases it, and records the check status that the server then sends. So a
// test can let the client give up on a call before the handler looks at it.
class CallGate {
 public:
  void Hold(grpc::experimental::InterceptorBatchMethods* methods) {
    std::lock_guard lock(mu_);
    held_ = methods;
    cv_.notify_all();
  }

  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return held_ != nullptr; });
  }

  void Release() {
    grpc::experimental::InterceptorBatchMethods* methods = nullptr;
    {
      std::lock_guard lock(mu_);
      std::swap(methods, held_);
    }
    methods->Proceed();
  }

  void RecordSent(HealthCheckResponse::ServingStatus status) {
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
  grpc::experimental::InterceptorBatchMethods* held_ = nullptr;
  std::optional<HealthCheckResponse::ServingStatus> sent_;
};

class GateInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit GateInterceptor(CallGate& gate) : gate_(gate) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE)) {
      gate_.Hold(methods);
      return;
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      gate_.RecordSent(
          static_cast<const HealthCheckResponse*>(methods->GetSendMessage())->status());
    }
    methods->Proceed();
  }

 private:
  CallGate& gate_;
};

class GateFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit GateFactory(CallGate& gate) : gate_(gate) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    return new GateInterceptor(gate_);
  }

 private:
  CallGate& gate_;
};

class HealthTest : public ::testing::Test {
 protected:
  // With a gate, every call waits in it before its handler runs.
  void Start(CallGate* gate = nullptr) {
    grpc::ServerBuilder builder;
    builder.RegisterService(static_cast<Health::CallbackService*>(&service_));
    builder.RegisterService(static_cast<vqnodeadm::VQNodeAdm::Service*>(&service_));
    if (gate != nullptr) {
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> gates;
      gates.push_back(std::make_unique<GateFactory>(*gate));
      builder.experimental().SetInterceptorCreators(std::move(gates));
    }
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

  // Lets a check reach the server, gives it up on the client (by cancelling it, or
  // by letting its deadline pass) before the handler runs, and returns what the
  // server then sends.
  HealthCheckResponse::ServingStatus AnswerToGivenUpCheck(bool cancel) {
    CallGate gate;
    Start(&gate);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + (cancel ? 60s : 200ms));
    HealthCheckRequest req;
    HealthCheckResponse resp;
    std::promise<grpc::Status> done;
    stub_->async()->Check(&ctx, &req, &resp,
                          [&done](grpc::Status s) { done.set_value(std::move(s)); });
    if (!gate.WaitHeld()) {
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
    gate.Release();
    std::optional<HealthCheckResponse::ServingStatus> sent = gate.WaitSent();
    Stop();
    EXPECT_TRUE(sent.has_value());
    return sent.value_or(HealthCheckResponse::SERVICE_UNKNOWN);
  }

  testing::FakeHost host_;
  VqNodeAdmServer service_{log::Logger(), host_.Env()};
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<Health::Stub> stub_;
};

TEST_F(HealthTest, EveryServiceNameIsServing) {
  Start();
  for (const char* name : {"", "vqnodeadm.VQNodeAdm", "no.such.Service"}) {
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

// The runtime delivers the client's cancellation to the call asynchronously, so
// now and then the handler runs before it has arrived; one of a few tries must
// see it.
TEST_F(HealthTest, CheckOfACancelledCallIsAnsweredEmpty) {
  HealthCheckResponse::ServingStatus sent = HealthCheckResponse::SERVING;
  for (int attempt = 0; attempt < 10 && sent == HealthCheckResponse::SERVING; ++attempt) {
    sent = AnswerToGivenUpCheck(/*cancel=*/true);
  }
  EXPECT_EQ(sent, HealthCheckResponse::UNKNOWN);
}

// The runtime reports a passed deadline as a cancellation too; that is not one.
TEST_F(HealthTest, CheckAfterThePassedDeadlineIsServing) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(AnswerToGivenUpCheck(/*cancel=*/false), HealthCheckResponse::SERVING);
  }
}

}  // namespace
}  // namespace vq::server
