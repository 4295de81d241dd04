#include "server/vq_node_adm_server.h"

#include <chrono>

#include "tasks/reboot_node.h"

namespace vq::server {

using grpc::health::v1::HealthCheckResponse;

bool ClientCancelled(const grpc::ServerContext* ctx) {
  // The runtime reports an expired deadline as a cancellation too; tell them apart.
  return ctx->IsCancelled() && ctx->deadline() > std::chrono::system_clock::now();
}

VqNodeAdmServer::VqNodeAdmServer(log::Logger log, const host::HostEnv& host)
    : env_{.log = std::move(log), .self_package_name = "vq-node-adm", .host = host} {}

grpc::Status VqNodeAdmServer::Check(grpc::ServerContext* ctx,
                                    const grpc::health::v1::HealthCheckRequest*,
                                    HealthCheckResponse* resp) {
  if (!ClientCancelled(ctx)) {
    resp->set_status(HealthCheckResponse::SERVING);
  }
  return grpc::Status::OK;
}

grpc::Status VqNodeAdmServer::Watch(grpc::ServerContext*,
                                    const grpc::health::v1::HealthCheckRequest*,
                                    grpc::ServerWriter<HealthCheckResponse>*) {
  return {grpc::StatusCode::UNIMPLEMENTED, "Watching is not supported"};
}

grpc::Status VqNodeAdmServer::List(grpc::ServerContext*, const grpc::health::v1::HealthListRequest*,
                                   grpc::health::v1::HealthListResponse*) {
  return {grpc::StatusCode::UNIMPLEMENTED, "Listing is not supported"};
}

grpc::Status VqNodeAdmServer::InstallNodeComponents(grpc::ServerContext*,
                                                    const vqnodeadm::InstallNodeComponentsTask*,
                                                    vqnodeadm::NodeComponentsResponse*) {
  return {grpc::StatusCode::UNIMPLEMENTED, "InstallNodeComponents is not implemented yet"};
}

grpc::Status VqNodeAdmServer::UpdateKubeletOptions(grpc::ServerContext*,
                                                   const vqnodeadm::UpdateKubeletOptionsTask*,
                                                   vqnodeadm::UpdateKubeletOptionsTaskResponse*) {
  return {grpc::StatusCode::UNIMPLEMENTED, "UpdateKubeletOptions is not implemented yet"};
}

grpc::Status VqNodeAdmServer::RebootNode(grpc::ServerContext* ctx,
                                         const vqnodeadm::RebootNodeTask* req,
                                         vqnodeadm::RebootNodeResponse* resp) {
  *resp = tasks::RebootNode(
      env_, [ctx] { return ClientCancelled(ctx); }, *req);
  return grpc::Status::OK;
}

grpc::Status VqNodeAdmServer::UpdatePackages(grpc::ServerContext*,
                                             const vqnodeadm::UpdatePackagesTask*,
                                             vqnodeadm::UpdatePackagesResponse*) {
  return {grpc::StatusCode::UNIMPLEMENTED, "UpdatePackages is not implemented yet"};
}

}  // namespace vq::server
