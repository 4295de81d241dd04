#include "ctl/render.h"

#include <filesystem>
#include <system_error>

#include "ctl/exit_status.h"
#include "ctl/offline_render.h"
#include "ctl/task_file.h"
#include "host/host_env.h"
#include "host/reservation.h"
#include "host/system_host.h"
#include "log/logger.h"
#include "nodefiles/from_task.h"
#include "nodefiles/task_check.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vq-node-admctl: ";

}  // namespace

int Render(const RenderOptions& opts, std::ostream& err) {
  vqnodeadm::InstallNodeComponentsTask task;
  if (Error read = ReadTaskFile(opts.task_file, task); !read.ok()) {
    err << kProgram << read.Message() << '\n';
    return kExitUsage;
  }
  // As the install refuses it: such a task would render broken node files.
  if (Error invalid = nodefiles::CheckTask(task); !invalid.ok()) {
    err << kProgram << invalid.Message() << '\n';
    return kExitFailed;
  }
  std::error_code ec;
  const fs::path templates = fs::absolute(opts.templates_dir, ec);
  const fs::path out = fs::absolute(opts.out_dir, ec);
  if (ec) {
    err << kProgram << "render: " << ec.message() << '\n';
    return kExitUsage;
  }

  host::UUIDSource uuid = opts.node_uuid.empty() ? host::UUIDSource(host::NewUUID)
                                                 : [uuid = opts.node_uuid] { return uuid; };
  Error failure = RenderOffline(
      out, std::move(uuid),
      [&](const log::Logger& log,
          const host::HostEnv& env) -> Result<nodefiles::WriteNodeFilesOpts> {
        Result<host::Resources> res = opts.cpus && opts.memory_mib
                                          ? host::CalcResources(log, *opts.cpus, *opts.memory_mib)
                                          : host::GetResources(log, env);
        if (!res.ok()) {
          return Error::Wrap("failed to calculate reserve resources", res.error());
        }
        return nodefiles::FromTask(task, *res, templates.string(), env.uuid());
      },
      err);
  if (failure.ok()) {
    return kExitDone;
  }
  err << kProgram << FailureText(failure) << '\n';
  return kExitFailed;
}

}  // namespace vq::ctl
