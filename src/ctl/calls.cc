#include "ctl/calls.h"

#include <unistd.h>

#include "ctl/exit_status.h"
#include "ctl/print.h"
#include "ctl/task_file.h"
#include "ctl/transport_failure.h"
#include "ctl/waiting_line.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "host/system_host.h"
#include "pkg/vqnodeadm/vq_node_adm.grpc.pb.h"

namespace vq::ctl {
namespace {

constexpr const char* kProgram = "vq-node-admctl: ";

using Stub = vqnodeadm::VQNodeAdm::Stub;

// Sends `task` through `method` of the task service (`kind`, as the daemon names
// it) and prints the answer.
template <class Task, class Response>
int CallTask(const GlobalOptions& opts, const char* kind, const Task& task,
             grpc::Status (Stub::*method)(grpc::ClientContext*, const Task&, Response*),
             std::ostream& out, std::ostream& err) {
  Result<std::shared_ptr<grpc::Channel>> channel = OpenChannel(opts);
  if (!channel.ok()) {
    err << kProgram << channel.error().Message() << '\n';
    return kExitUsage;
  }
  std::unique_ptr<Stub> stub = vqnodeadm::VQNodeAdm::NewStub(*channel);
  grpc::ClientContext ctx;
  SetDeadline(ctx, opts, kTaskTimeoutSec);
  Response response;
  grpc::Status status;
  {
    const WaitingLine line(err, !opts.json && ::isatty(STDERR_FILENO) == 1,
                           std::string(kind) + " " + task.task_id(), host::SteadyClock);
    status = ((*stub).*method)(&ctx, task, &response);
  }
  if (!status.ok()) {
    err << kProgram << TransportFailure(opts, status);
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
      err << "; the task may still be running on the node, and `vq-node-admctl history` there "
             "shows how it ended";
    }
    err << '\n';
    return kExitTransport;
  }
  PrintTaskResponse(out, response.task_id(), response.code(), response.message(), response,
                    opts.json);
  return ExitStatusForCode(response.code());
}

template <class Task, class Response>
int CallTaskFromFile(const GlobalOptions& opts, const char* kind, const std::string& task_file,
                     grpc::Status (Stub::*method)(grpc::ClientContext*, const Task&, Response*),
                     std::ostream& out, std::ostream& err) {
  Task task;
  if (Error read = ReadTaskFile(task_file, task); !read.ok()) {
    err << kProgram << read.Message() << '\n';
    return kExitUsage;
  }
  return CallTask(opts, kind, task, method, out, err);
}

}  // namespace

int CallHealth(const GlobalOptions& opts, std::ostream& out, std::ostream& err) {
  Result<std::shared_ptr<grpc::Channel>> channel = OpenChannel(opts);
  if (!channel.ok()) {
    err << kProgram << channel.error().Message() << '\n';
    return kExitUsage;
  }
  std::unique_ptr<grpc::health::v1::Health::Stub> stub =
      grpc::health::v1::Health::NewStub(*channel);
  grpc::ClientContext ctx;
  SetDeadline(ctx, opts, kHealthTimeoutSec);
  grpc::health::v1::HealthCheckResponse response;
  if (grpc::Status status = stub->Check(&ctx, {}, &response); !status.ok()) {
    err << kProgram << TransportFailure(opts, status) << '\n';
    return kExitTransport;
  }
  PrintHealth(out, response, opts.json);
  return response.status() == grpc::health::v1::HealthCheckResponse::SERVING ? kExitDone
                                                                             : kExitFailed;
}

int CallReboot(const GlobalOptions& opts, const std::string& task_id, std::ostream& out,
               std::ostream& err) {
  vqnodeadm::RebootNodeTask task;
  task.set_task_id(task_id);
  return CallTask(opts, "RebootNode", task, &Stub::RebootNode, out, err);
}

int CallInstall(const GlobalOptions& opts, const std::string& task_file, std::ostream& out,
                std::ostream& err) {
  return CallTaskFromFile(opts, "InstallNodeComponents", task_file, &Stub::InstallNodeComponents,
                          out, err);
}

int CallUpdatePackages(const GlobalOptions& opts, const std::string& task_file, std::ostream& out,
                       std::ostream& err) {
  return CallTaskFromFile(opts, "UpdatePackages", task_file, &Stub::UpdatePackages, out, err);
}

int CallUpdateKubeletOptions(const GlobalOptions& opts, const std::string& task_file,
                             std::ostream& out, std::ostream& err) {
  return CallTaskFromFile(opts, "UpdateKubeletOptions", task_file, &Stub::UpdateKubeletOptions, out,
                          err);
}

}  // namespace vq::ctl
