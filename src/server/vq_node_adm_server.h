// The service object: answers the health service and the task service on one
// gRPC server. It holds only read-only state and is shared by every call.
//
// Health calls go through the callback API: they finish on the runtime's own
// threads, and asking whether such a call was cancelled reads a flag instead of
// polling the call's completion queue. The task calls block for minutes, so they
// stay on the synchronous API, each on a thread of its own.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "log/logger.h"
#include "pkg/vqnodeadm/vq_node_adm.grpc.pb.h"
#include "tasks/task_env.h"

namespace vq::server {

// Told on a task call's own thread as the call starts and as it ends.
struct TaskHooks {
  std::function<void()> started;
  std::function<void()> ended;
};

class VqNodeAdmServer final : public grpc::health::v1::Health::CallbackService,
                              public vqnodeadm::VQNodeAdm::Service {
 public:
  // Every task reaches the machine through `host`, which must outlive the server,
  // with the package-manager settings and the template directory of `cfg`.
  VqNodeAdmServer(log::Logger log, const host::HostEnv& host, const config::AppConfig& cfg = {},
                  TaskHooks hooks = {});

  // Health: every service name is SERVING; watching and listing are refused.
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* ctx,
                                  const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::health::v1::HealthCheckResponse* resp) override;
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req) override;
  grpc::ServerUnaryReactor* List(grpc::CallbackServerContext* ctx,
                                 const grpc::health::v1::HealthListRequest* req,
                                 grpc::health::v1::HealthListResponse* resp) override;

  // Tasks: the outcome travels in the response; the call status is always OK.
  grpc::Status InstallNodeComponents(grpc::ServerContext* ctx,
                                     const vqnodeadm::InstallNodeComponentsTask* req,
                                     vqnodeadm::NodeComponentsResponse* resp) override;
  grpc::Status UpdateKubeletOptions(grpc::ServerContext* ctx,
                                    const vqnodeadm::UpdateKubeletOptionsTask* req,
                                    vqnodeadm::UpdateKubeletOptionsTaskResponse* resp) override;
  grpc::Status RebootNode(grpc::ServerContext* ctx, const vqnodeadm::RebootNodeTask* req,
                          vqnodeadm::RebootNodeResponse* resp) override;
  grpc::Status UpdatePackages(grpc::ServerContext* ctx, const vqnodeadm::UpdatePackagesTask* req,
                              vqnodeadm::UpdatePackagesResponse* resp) override;

 private:
  // Runs one task call in the frame that every task shares (task_frame.h),
  // between the hooks.
  template <class Task, class Response>
  void Run(grpc::ServerContext* ctx, const tasks::TaskHandler<Task, Response>& handler,
           const Task& task, Response* resp);

  tasks::TaskEnv env_;
  TaskHooks hooks_;
};

// True when the client has cancelled the call; a passed deadline alone is not a
// cancellation.
bool ClientCancelled(const grpc::ServerContextBase* ctx);

}  // namespace vq::server
