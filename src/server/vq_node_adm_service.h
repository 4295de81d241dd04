// The service object: answers the health service and the task service on one
// gRPC server. Shared by every call, it holds the tasks' settings, the observers
// and a count of the task calls.
//
// Every call goes through the callback API: asking whether such a call was
// cancelled reads a flag instead of polling the call's completion queue, and the
// server needs no pool of synchronous threads polling beside the callback ones.
// Health calls finish on the runtime's own threads. A task call blocks for
// minutes, so it runs on a thread that it starts and that ends with it. The task
// methods take their bodies undecoded and decode them themselves, so that a body
// that does not decode is INTERNAL, where the callback API's own decoding would
// answer UNIMPLEMENTED, as if the method did not exist.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "log/logger.h"
#include "pkg/vqnodeadm/vq_node_adm.grpc.pb.h"
#include "tasks/task_env.h"
#include "tasks/task_observer.h"
#include "tasks/task_queue.h"

namespace vq::server {

// The task service with every method on the callback API, its bodies undecoded.
using RawTaskService = vqnodeadm::VQNodeAdm::WithRawCallbackMethod_InstallNodeComponents<
    vqnodeadm::VQNodeAdm::WithRawCallbackMethod_UpdateKubeletOptions<
        vqnodeadm::VQNodeAdm::WithRawCallbackMethod_RebootNode<
            vqnodeadm::VQNodeAdm::WithRawCallbackMethod_UpdatePackages<
                vqnodeadm::VQNodeAdm::Service>>>>;

class VqNodeAdmService final : public grpc::health::v1::Health::CallbackService,
                               public RawTaskService {
 public:
  // Every task reaches the machine through `host`, which must outlive the server,
  // with the package-manager settings and the template directory of `cfg`, and
  // logs through `log`. Each of `observers` hears of every task call.
  VqNodeAdmService(log::Logger log, const host::HostEnv& host, const config::AppConfig& cfg = {},
                   tasks::TaskObservers observers = {});
  // Destroy it only after the servers that serve it have been shut down.
  ~VqNodeAdmService() override { const std::lock_guard done(ended_); }
  VqNodeAdmService(const VqNodeAdmService&) = delete;
  VqNodeAdmService& operator=(const VqNodeAdmService&) = delete;

  // Health: every service name is SERVING; watching and listing are refused.
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* ctx,
                                  const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::health::v1::HealthCheckResponse* resp) override;
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req) override;
  grpc::ServerUnaryReactor* List(grpc::CallbackServerContext* ctx,
                                 const grpc::health::v1::HealthListRequest* req,
                                 grpc::health::v1::HealthListResponse* resp) override;

  // Tasks: the outcome travels in the response; the call status is OK, unless the
  // body does not decode (INTERNAL), or TaskQueue::kMaxWaiting calls wait already
  // or no thread could be started for the task (RESOURCE_EXHAUSTED). The tasks
  // run one at a time, in the order they arrived.
  grpc::ServerUnaryReactor* InstallNodeComponents(grpc::CallbackServerContext* ctx,
                                                  const grpc::ByteBuffer* req,
                                                  grpc::ByteBuffer* resp) override;
  grpc::ServerUnaryReactor* UpdateKubeletOptions(grpc::CallbackServerContext* ctx,
                                                 const grpc::ByteBuffer* req,
                                                 grpc::ByteBuffer* resp) override;
  grpc::ServerUnaryReactor* RebootNode(grpc::CallbackServerContext* ctx,
                                       const grpc::ByteBuffer* req,
                                       grpc::ByteBuffer* resp) override;
  grpc::ServerUnaryReactor* UpdatePackages(grpc::CallbackServerContext* ctx,
                                           const grpc::ByteBuffer* req,
                                           grpc::ByteBuffer* resp) override;

 private:
  // Decodes the task and starts the call's thread, which runs Run and then
  // finishes the call with the encoded response.
  template <class Task, class Response>
  grpc::ServerUnaryReactor* Start(grpc::CallbackServerContext* ctx,
                                  const tasks::TaskHandler<Task, Response>& handler,
                                  const grpc::ByteBuffer* req, grpc::ByteBuffer* resp);
  // Runs one task call in the frame that every task shares (tasks/task_frame.h),
  // told to the observers as it starts and as it ends.
  template <class Task, class Response>
  void Run(grpc::ServerContextBase* ctx, const tasks::TaskHandler<Task, Response>& handler,
           const Task& task, tasks::TaskQueue::Place& place, Response* resp);

  log::Logger log_;
  tasks::TaskEnv env_;
  tasks::TaskObservers observers_;
  std::atomic<std::uint64_t> calls_ = 0;
  tasks::TaskQueue queue_;
  // Taken by each task thread once it is done with the service, before it
  // finishes its call, and by the destructor: a server's Shutdown already waits
  // for every call's finish, but through the runtime's own locks, which
  // ThreadSanitizer cannot see; this makes that order plain.
  std::mutex ended_;
};

// The subject of the client certificate that the call's TLS session verified
// ("CN=control-plane,O=example"), or "" without one.
std::string ClientSubject(const grpc::ServerContextBase* ctx);

// True when the client has cancelled the call; a passed deadline alone is not a
// cancellation.
bool ClientCancelled(const grpc::ServerContextBase* ctx);

}  // namespace vq::server
