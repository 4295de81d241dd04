#include "server/vq_node_adm_service.h"

#include <grpc/grpc_security_constants.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tasks/install_node_components.h"
#include "tasks/reboot_node.h"
#include "tasks/stop_steps.h"
#include "tasks/task_frame.h"
#include "tasks/update_kubelet_options.h"
#include "tasks/update_packages.h"

namespace vq::server {

using grpc::health::v1::HealthCheckResponse;

namespace {

// Ends a watch at once; the runtime hands the reactor back through OnDone.
class RefusedWatch final : public grpc::ServerWriteReactor<HealthCheckResponse> {
 public:
  RefusedWatch() { Finish({grpc::StatusCode::UNIMPLEMENTED, "Watching is not supported"}); }
  void OnDone() override { delete this; }
};

grpc::ServerUnaryReactor* FinishUnary(grpc::CallbackServerContext* ctx,
                                      const grpc::Status& status) {
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

}  // namespace

std::string ClientSubject(const grpc::ServerContextBase* ctx) {
  const std::shared_ptr<const grpc::AuthContext> auth = ctx->auth_context();
  if (auth == nullptr || !auth->IsPeerAuthenticated()) {
    return {};
  }
  const std::vector<grpc::string_ref> subject =
      auth->FindPropertyValues(GRPC_X509_SUBJECT_PROPERTY_NAME);
  return subject.empty() ? std::string()
                         : std::string(subject.front().data(), subject.front().size());
}

bool ClientCancelled(const grpc::ServerContextBase* ctx) {
  // The runtime reports an expired deadline as a cancellation too; tell them apart.
  return ctx->IsCancelled() && ctx->deadline() > std::chrono::system_clock::now();
}

VqNodeAdmService::VqNodeAdmService(log::Logger log, const host::HostEnv& host,
                                   const config::AppConfig& cfg, tasks::TaskObservers observers)
    : log_(std::move(log)),
      env_{.self_package_name = "vq-node-adm",
           .host = host,
           .package_mgr = cfg.PackageMgr,
           .templates_dir = cfg.Node.TemplatesDir},
      observers_(std::move(observers)) {}

template <class Task, class Response>
grpc::ServerUnaryReactor* VqNodeAdmService::Start(grpc::CallbackServerContext* ctx,
                                                  const tasks::TaskHandler<Task, Response>& handler,
                                                  const grpc::ByteBuffer* req,
                                                  grpc::ByteBuffer* resp) {
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  auto task = std::make_unique<Task>();
  grpc::ByteBuffer body(*req);  // shares the slices; decoding empties it
  if (grpc::Status decoded = grpc::SerializationTraits<Task>::Deserialize(&body, task.get());
      !decoded.ok()) {
    reactor->Finish(decoded);
    return reactor;
  }
  std::optional<tasks::TaskQueue::Place> place = queue_.Join(task->task_id());
  if (!place) {
    reactor->Finish({grpc::StatusCode::RESOURCE_EXHAUSTED,
                     "too many tasks waiting: " + std::to_string(tasks::TaskQueue::kMaxWaiting) +
                         " wait for the running one already"});
    return reactor;
  }
  // The runtime keeps the call's context and response buffer until Finish; the
  // thread touches nothing of the call after it.
  try {
    std::thread([this, ctx, &handler, task = std::move(task), place = std::move(*place), resp,
                 reactor]() mutable {
      Response answer;
      Run(ctx, handler, *task, place, &answer);
      // The turn passes on here, while the service still exists.
      { const tasks::TaskQueue::Place ended = std::move(place); }
      { const std::lock_guard done(ended_); }
      bool own_buffer = false;
      reactor->Finish(grpc::SerializationTraits<Response>::Serialize(answer, resp, &own_buffer));
    }).detach();
  } catch (const std::system_error& e) {
    reactor->Finish(
        {grpc::StatusCode::RESOURCE_EXHAUSTED, "no thread for the task: " + std::string(e.what())});
  }
  return reactor;
}

template <class Task, class Response>
void VqNodeAdmService::Run(grpc::ServerContextBase* ctx,
                           const tasks::TaskHandler<Task, Response>& handler, const Task& task,
                           tasks::TaskQueue::Place& place, Response* resp) {
  const std::string peer = ctx->peer();
  const std::string client = ClientSubject(ctx);
  tasks::TaskCall call{.serial = ++calls_,
                       .kind = handler.name,
                       .task_id = task.task_id(),
                       .peer = peer,
                       .client = client,
                       .waiting = place.MustWait()};
  for (const std::shared_ptr<tasks::TaskObserver>& observer : observers_) {
    observer->Started(call);
  }
  const tasks::CancelCheck cancelled = [ctx] { return ClientCancelled(ctx); };
  const tasks::TurnWait wait_for_turn = [&](const log::Logger& log) {
    if (place.WaitForTurn(log, cancelled) && call.waiting) {
      call.waiting = false;
      for (const std::shared_ptr<tasks::TaskObserver>& observer : observers_) {
        observer->Admitted(call);
      }
    }
  };
  *resp = tasks::RunTask(log_, env_, {.peer = peer, .client = client}, cancelled, handler, task,
                         wait_for_turn);
  const tasks::TaskEnd end{.code = resp->code(),
                           .message = resp->message(),
                           .stopped_at = tasks::StoppedAt(resp->code(), resp->message())};
  for (const std::shared_ptr<tasks::TaskObserver>& observer : observers_) {
    observer->Ended(call, end);
  }
}

grpc::ServerUnaryReactor* VqNodeAdmService::Check(grpc::CallbackServerContext* ctx,
                                                  const grpc::health::v1::HealthCheckRequest*,
                                                  HealthCheckResponse* resp) {
  if (!ClientCancelled(ctx)) {
    resp->set_status(HealthCheckResponse::SERVING);
  }
  return FinishUnary(ctx, grpc::Status::OK);
}

grpc::ServerWriteReactor<HealthCheckResponse>* VqNodeAdmService::Watch(
    grpc::CallbackServerContext*, const grpc::health::v1::HealthCheckRequest*) {
  return new RefusedWatch();
}

grpc::ServerUnaryReactor* VqNodeAdmService::List(grpc::CallbackServerContext* ctx,
                                                 const grpc::health::v1::HealthListRequest*,
                                                 grpc::health::v1::HealthListResponse*) {
  return FinishUnary(ctx, {grpc::StatusCode::UNIMPLEMENTED, "Listing is not supported"});
}

grpc::ServerUnaryReactor* VqNodeAdmService::InstallNodeComponents(grpc::CallbackServerContext* ctx,
                                                                  const grpc::ByteBuffer* req,
                                                                  grpc::ByteBuffer* resp) {
  return Start(ctx, tasks::kInstallNodeComponents, req, resp);
}

grpc::ServerUnaryReactor* VqNodeAdmService::UpdateKubeletOptions(grpc::CallbackServerContext* ctx,
                                                                 const grpc::ByteBuffer* req,
                                                                 grpc::ByteBuffer* resp) {
  return Start(ctx, tasks::kUpdateKubeletOptions, req, resp);
}

grpc::ServerUnaryReactor* VqNodeAdmService::RebootNode(grpc::CallbackServerContext* ctx,
                                                       const grpc::ByteBuffer* req,
                                                       grpc::ByteBuffer* resp) {
  return Start(ctx, tasks::kRebootNode, req, resp);
}

grpc::ServerUnaryReactor* VqNodeAdmService::UpdatePackages(grpc::CallbackServerContext* ctx,
                                                           const grpc::ByteBuffer* req,
                                                           grpc::ByteBuffer* resp) {
  return Start(ctx, tasks::kUpdatePackages, req, resp);
}

}  // namespace vq::server
