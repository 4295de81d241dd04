#include "server/vq_node_adm_server.h"

#include <chrono>

#include "tasks/install_node_components.h"
#include "tasks/reboot_node.h"
#include "tasks/update_kubelet_options.h"
#include "tasks/update_packages.h"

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

grpc::Status VqNodeAdmServer::InstallNodeComponents(grpc::ServerContext* ctx,
                                                    const vqnodeadm::InstallNodeComponentsTask* req,
                                                    vqnodeadm::NodeComponentsResponse* resp) {
  *resp = tasks::InstallNodeComponents(
      env_, [ctx] { return ClientCancelled(ctx); }, *req);
  return grpc::Status::OK;
}

grpc::Status VqNodeAdmServer::UpdateKubeletOptions(
    grpc::ServerContext* ctx, const vqnodeadm::UpdateKubeletOptionsTask* req,
    vqnodeadm::UpdateKubeletOptionsTaskResponse* resp) {
  *resp = tasks::UpdateKubeletOptions(
      env_, [ctx] { return ClientCancelled(ctx); }, *req);
  return grpc::Status::OK;
}

grpc::Status VqNodeAdmServer::RebootNode(grpc::ServerContext* ctx,
                                         const vqnodeadm::RebootNodeTask* req,
                                         vqnodeadm::RebootNodeResponse* resp) {
  *resp = tasks::RebootNode(
      env_, [ctx] { return ClientCancelled(ctx); }, *req);
  return grpc::Status::OK;
}

grpc::Status VqNodeAdmServer::UpdatePackages(grpc::ServerContext* ctx,
                                             const vqnodeadm::UpdatePackagesTask* req,
                                             vqnodeadm::UpdatePackagesResponse* resp) {
  *resp = tasks::UpdatePackages(
      env_, [ctx] { return ClientCancelled(ctx); }, *req);
  return grpc::Status::OK;
}

}  // namespace vq::server
