#include "ctl/offline_render.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/dir.h"
#include "host/command.h"
#include "host/system_host.h"
#include "nodefiles/node_files.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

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

host::HostEnv ClientHost(host::CommandRunner& runner, fs::path root, host::UUIDSource uuid) {
  return host::HostEnv{
      .runner = runner,
      .root = std::move(root),
      .proc = "/proc",
      .pause = [](std::chrono::nanoseconds) {},
      .jitter = [] { return std::int64_t{0}; },
      .clock = host::SystemClock,
      .monotonic = host::SteadyClock,
      .uuid = std::move(uuid),
      .service_manager = {.notify = [](std::string_view) {},
                          .watchdog = [] { return std::chrono::microseconds::zero(); }},
  };
}

Error RenderOffline(const fs::path& root, host::UUIDSource uuid, const MakeRecord& make_record,
                    std::ostream& err) {
  // What the writers said, shown once the outcome is known.
  std::vector<std::string> said;
  Result<log::Logger> logger =
      log::InitLogger("", /*use_stdout=*/false, /*debug=*/false,
                      [&said](std::string_view entry) { said.push_back(Shown(entry)); });
  if (!logger.ok()) {
    return logger.error();
  }
  const log::Logger& log = *logger;

  NoProgramRunner runner;
  const host::HostEnv env = ClientHost(runner, root, std::move(uuid));

  Error failure;
  Result<nodefiles::WriteNodeFilesOpts> record = make_record(log, env);
  if (!record.ok()) {
    failure = record.error();
  } else if (Error rendered = RenderInto(log, env, *record); !rendered.ok()) {
    failure = Error::Wrap("failed to render node files", rendered);
  }
  for (const std::string& line : said) {
    if (!failure.ok() || !line.starts_with("info: ")) {
      err << line << '\n';
    }
  }
  return failure;
}

std::string FailureText(const Error& failure) {
  const std::string& message = failure.Message();
  if (std::optional<nodefiles::TemplateFailure> at = nodefiles::FindTemplateFailure(failure);
      at && at->line > 0) {
    return at->path + ':' + std::to_string(at->line) + ": " + message;
  }
  return message;
}

}  // namespace vq::ctl
