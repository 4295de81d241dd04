#include "ctl/render.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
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
#include "nodefiles/template_path.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "util/os_error.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vq-node-admctl: ";

// Where a node keeps its template tree. The writers read templates under the
// environment's root, so the tree is linked there for the rendering.
constexpr std::string_view kNodeTemplatesDir = "/etc/vq-node-adm/templates";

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

// The template tree linked in at the node's place for as long as it lives.
class TemplatesLink {
 public:
  static Result<std::unique_ptr<TemplatesLink>> Make(const host::HostEnv& env,
                                                     const fs::path& templates) {
    auto link = std::unique_ptr<TemplatesLink>(new TemplatesLink(env));
    std::error_code ec;
    const bool had_parent = fs::exists(link->parent_, ec);
    if (Error err = files::CheckOrCreateDir(env, link->parent_node_, 0755); !err.ok()) {
      return err;
    }
    link->made_parent_ = !had_parent;
    if (fs::is_symlink(link->path_, ec)) {
      fs::remove(link->path_, ec);
    } else if (fs::exists(link->path_, ec)) {
      return Error::New(link->path_.string() + " exists and is not a link to a template tree");
    }
    fs::create_directory_symlink(templates, link->path_, ec);
    if (ec) {
      return Error::New("cannot link " + link->path_.string() + ": " + ec.message());
    }
    return link;
  }
  TemplatesLink(const TemplatesLink&) = delete;
  TemplatesLink& operator=(const TemplatesLink&) = delete;
  ~TemplatesLink() {
    std::error_code ec;
    fs::remove(path_, ec);
    if (made_parent_) {
      fs::remove(parent_, ec);  // only while empty
    }
  }

 private:
  explicit TemplatesLink(const host::HostEnv& env)
      : parent_node_(fs::path(kNodeTemplatesDir).parent_path().string()),
        parent_(env.Under(parent_node_)),
        path_(env.Under(kNodeTemplatesDir)) {}

  std::string parent_node_;
  fs::path parent_;
  fs::path path_;
  bool made_parent_ = false;
};

// A log file of its own, read back to show what the writers said.
class LogFile {
 public:
  static Result<std::unique_ptr<LogFile>> Make() {
    std::string pattern = (fs::temp_directory_path() / "vq-node-admctl-log-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      return OsError("mkstemp", pattern, errno);
    }
    ::close(fd);
    auto file = std::unique_ptr<LogFile>(new LogFile(pattern));
    Result<log::Logger> logger = log::InitLogger(pattern, /*use_stdout=*/false, /*debug=*/false);
    if (!logger.ok()) {
      return logger.error();
    }
    file->logger_ = *logger;
    return file;
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { ::unlink(path_.c_str()); }

  const log::Logger& Log() const { return logger_; }

  // "level: msg: error" for each entry.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_object()) {
        lines.push_back(line);
        continue;
      }
      std::string text = entry.value("level", "") + ": " + entry.value("msg", "");
      if (entry.contains("error") && entry["error"].is_string()) {
        text += ": " + entry["error"].get<std::string>();
      }
      lines.push_back(std::move(text));
    }
    return lines;
  }

 private:
  explicit LogFile(std::string path) : path_(std::move(path)) {}

  std::string path_;
  log::Logger logger_;
};

// `text` with the node's template paths turned into those of `templates`.
std::string ShowTemplatePaths(std::string text, const std::string& templates) {
  const std::string from = std::string(kNodeTemplatesDir) + "/";
  const std::string to = templates + "/";
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "DIR/1.31/kubelet-config.conf.gotpl:12" for an engine error that names
// "template: kubelet-config.conf.gotpl:12:", looked up where the writers look: the
// version's subdirectory first, then the top of the tree.
std::string FailingTemplate(const std::string& error, const std::string& templates,
                            const std::string& kube_version) {
  static const std::regex kTemplateLine(R"(template: ([^:/]+):(\d+):)");
  std::smatch match;
  if (!std::regex_search(error, match, kTemplateLine)) {
    return {};
  }
  std::vector<std::string> candidates;
  if (Result<std::string> minor = nodefiles::KubeMinor(kube_version); minor.ok()) {
    candidates.push_back(templates + "/" + *minor + "/" + match[1].str());
  }
  candidates.push_back(templates + "/" + match[1].str());
  std::error_code ec;
  for (const std::string& path : candidates) {
    if (fs::is_regular_file(path, ec)) {
      return path + ":" + match[2].str();
    }
  }
  return {};
}

// `opts` names the templates at kNodeTemplatesDir, where `templates` is linked.
Error RenderInto(const log::Logger& log, const host::HostEnv& env,
                 const nodefiles::WriteNodeFilesOpts& opts, const fs::path& templates) {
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
  Result<std::unique_ptr<TemplatesLink>> link = TemplatesLink::Make(env, templates);
  if (!link.ok()) {
    return link.error();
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

  Result<std::unique_ptr<LogFile>> log_file = LogFile::Make();
  if (!log_file.ok()) {
    err << kProgram << "render: " << log_file.error().Message() << '\n';
    return kExitFailed;
  }
  const log::Logger& log = (*log_file)->Log();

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
        nodefiles::FromTask(task, *res, std::string(kNodeTemplatesDir), env.uuid());
    if (Error rendered = RenderInto(log, env, record, templates); !rendered.ok()) {
      failure = Error::Wrap("failed to render node files", rendered);
    }
  }

  for (const std::string& line : (*log_file)->Lines()) {
    if (!failure.ok() || !line.starts_with("info: ")) {
      err << ShowTemplatePaths(line, templates.string()) << '\n';
    }
  }
  if (failure.ok()) {
    return kExitDone;
  }
  const std::string message = ShowTemplatePaths(failure.Message(), templates.string());
  if (std::string at = FailingTemplate(message, templates.string(), task.kube_version());
      !at.empty()) {
    err << kProgram << at << ": " << message << '\n';
  } else {
    err << kProgram << message << '\n';
  }
  return kExitFailed;
}

}  // namespace vq::ctl
