#include "ctl/render.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "ctl/exit_status.h"
#include "ctl/task_file.h"
#include "files/dir.h"
#include "host/command.h"
#include "host/host_env.h"
#include "host/reservation.h"
#include "host/system_host.h"
#include "log/logger.h"
#include "nodefiles/from_task.h"
#include "nodefiles/node_files.h"
#include "nodefiles/task_text.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vq-node-admctl: ";

// Directories that the node's packages create before the writers run.
constexpr std::string_view kPackageDirs[] = {"/etc/containerd", "/etc/haproxy",
                                             "/etc/systemd/system", "/etc/rsyslog.d"};

// The writers run no host program; one that tried would be a fault.
class NoProgramRunner : public host::CommandRunner {
 public:
  Error Execute(const host::Command& cmd) override { return Refuse(cmd); }
  Result<std::string> ExecuteGetStdout(const host::Command& cmd) override { return Refuse(cmd); }

 private:
  static Error Refuse(const host::Command& cmd) {
    return Error::New("no host program may run while rendering: " + cmd.program);
  }
};

// A log entry as the client shows it: "level: msg: error".
std::string Shown(std::string_view entry) {
  const nlohmann::json fields = nlohmann::json::parse(entry, nullptr, false);
  if (!fields.is_object()) {
    return std::string(entry.substr(0, entry.find('\n')));
  }
  std::string text = fields.value("level", "") + ": " + fields.value("msg", "");
  if (fields.contains("error") && fields["error"].is_string()) {
    text += ": " + fields["error"].get<std::string>();
  }
  return text;
}

Error RenderInto(const log::Logger& log, const host::HostEnv& env,
                 const nodefiles::WriteNodeFilesOpts& opts) {
  std::error_code ec;
  fs::create_directories(env.root, ec);
  if (ec) {
    return Error::New("cannot create " + env.root.string() + ": " + ec.message());
  }
  for (std::string_view dir : kPackageDirs) {
    if (Error err = files::CheckOrCreateDir(env, dir, 0755); !err.ok()) {
      return err;
    }
  }
  if (Error err = nodefiles::WriteRsyslogConfig(log, env, opts); !err.ok()) {
    return err;
  }
  return nodefiles::WriteNodeFiles(log, env, opts);
}

}  // namespace

int Render(const RenderOptions& opts, std::ostream& err) {
  vqnodeadm::InstallNodeComponentsTask task;
  if (Error read = ReadTaskFile(opts.task_file, task); !read.ok()) {
    err << kProgram << read.Message() << '\n';
    return kExitUsage;
  }
  // As the install refuses it: such a task would render broken node files.
  if (Error invalid = nodefiles::CheckTaskText(task); !invalid.ok()) {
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

  // What the writers said, shown once the outcome is known.
  std::vector<std::string> said;
  Result<log::Logger> logger =
      log::InitLogger("", /*use_stdout=*/false, /*debug=*/false,
                      [&said](std::string_view entry) { said.push_back(Shown(entry)); });
  if (!logger.ok()) {
    err << kProgram << "render: " << logger.error().Message() << '\n';
    return kExitFailed;
  }
  const log::Logger& log = *logger;

  NoProgramRunner runner;
  const host::HostEnv env{
      .runner = runner,
      .root = out,
      .proc = "/proc",
      .pause = [](std::chrono::nanoseconds) {},
      .jitter = [] { return std::int64_t{0}; },
      .clock = host::SystemClock,
      .monotonic = host::SteadyClock,
      .uuid = opts.node_uuid.empty() ? host::UUIDSource(host::NewUUID)
                                     : [uuid = opts.node_uuid] { return uuid; },
      .service_manager = {.notify = [](std::string_view) {},
                          .watchdog = [] { return std::chrono::microseconds::zero(); }},
  };

  Error failure;
  Result<host::Resources> res = opts.cpus && opts.memory_mib
                                    ? host::CalcResources(log, *opts.cpus, *opts.memory_mib)
                                    : host::GetResources(log, env);
  if (!res.ok()) {
    failure = Error::Wrap("failed to calculate reserve resources", res.error());
  } else {
    nodefiles::WriteNodeFilesOpts record =
        nodefiles::FromTask(task, *res, templates.string(), env.uuid());
    if (Error rendered = RenderInto(log, env, record); !rendered.ok()) {
      failure = Error::Wrap("failed to render node files", rendered);
    }
  }

  for (const std::string& line : said) {
    if (!failure.ok() || !line.starts_with("info: ")) {
      err << line << '\n';
    }
  }
  if (failure.ok()) {
    return kExitDone;
  }
  // "DIR/1.31/kubelet-config.conf.gotpl:12: ..." where the engine placed the failure.
  const std::string& message = failure.Message();
  if (std::optional<nodefiles::TemplateFailure> at = nodefiles::FindTemplateFailure(failure);
      at && at->line > 0) {
    err << kProgram << at->path << ':' << at->line << ": " << message << '\n';
  } else {
    err << kProgram << message << '\n';
  }
  return kExitFailed;
}

}  // namespace vq::ctl
