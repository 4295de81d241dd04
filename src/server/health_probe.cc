#include "server/health_probe.h"

#include "grpc/health/v1/health.grpc.pb.h"

namespace vq::server {

bool ServerAnswers(grpc::Server& server, std::chrono::milliseconds deadline) {
  auto stub = grpc::health::v1::Health::NewStub(server.InProcessChannel(grpc::ChannelArguments()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  return stub->Check(&ctx, req, &resp).ok() &&
         resp.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

}  // namespace vq::server
