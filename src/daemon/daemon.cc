#include "daemon/daemon.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/unauthenticated.h"
#include "daemon/internal/event_loop.h"
#include "daemon/internal/executable_watch.h"
#include "daemon/internal/running_tasks.h"
#include "daemon/internal/tls_watch.h"
#include "daemon/internal/watchdog.h"
#include "history/task_history.h"
#include "metrics/task_metrics.h"
#include "pki/tls_expiry.h"
#include "server/graceful_stop.h"
#include "server/health_probe.h"
#include "server/listen.h"
#include "server/runtime_log.h"
#include "server/vq_node_adm_service.h"

// The project's version, from the build.
extern const char kBuildVersion[];

namespace vq::daemon {
namespace {

class Daemon {
 public:
  Daemon(const log::Logger& log, const host::HostEnv& host,
         const std::optional<pki::TLSMaterial>& tls, const config::AppConfig& cfg);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  Error Run();
  // The program to go on as: the watched file, or this process's own program
  // when there is no watch (a restart for the listener).
  std::string ProgramPath() const { return exe_ ? exe_->Path() : host_.Proc("self/exe"); }

 private:
  tasks::TaskObservers Observers() const;
  // The server's settings as the daemon listens: the socket's path under the
  // host's root.
  config::ServerConfig ListenAt() const;
  void WatchExecutable();
  void WatchTLS(const std::optional<pki::TLSMaterial>& tls);
  void OnExecutableChanged();
  void OnTasksChanged() const;
  void TellStatus() const;
  // Why the daemon stops, once no task runs, to be started again.
  enum class RestartFor { kNewVersion, kStarvedListener };
  // The one way to a restart: the stop as for a new version, after the running
  // tasks have ended.
  void WantRestart(RestartFor why);
  bool RestartDueAndIdle() const { return restart_for_ && running_->Empty(); }
  Error Stop(const std::optional<Signal>& sig);

  log::Logger log_;
  const host::HostEnv& host_;
  const config::AppConfig& cfg_;
  const host::ServiceManager& manager_;
  std::shared_ptr<RunningTasks> running_;
  std::shared_ptr<server::Serving> serving_;
  std::optional<ExecutableWatch> exe_;
  std::optional<RestartFor> restart_for_;
  std::optional<TLSWatch> tls_watch_;
  Watchdog watchdog_;
  std::optional<EventLoop> loop_;
};

Daemon::Daemon(const log::Logger& log, const host::HostEnv& host,
               const std::optional<pki::TLSMaterial>& tls, const config::AppConfig& cfg)
    : log_(log),
      host_(host),
      cfg_(cfg),
      manager_(host.service_manager),
      running_(std::make_shared<RunningTasks>()),
      serving_(std::make_shared<server::Serving>()),
      watchdog_(log, host,
                {.answers =
                     [this](std::chrono::milliseconds deadline) {
                       return server::ServerAnswers(*serving_->server, deadline);
                     },
                 .accepts =
                     [this](std::chrono::milliseconds deadline) {
                       return server::ListenerAccepts(ListenAt(), deadline);
                     },
                 .on_starved = [this] { WantRestart(RestartFor::kStarvedListener); }}) {
  serving_->service = std::make_shared<server::VqNodeAdmService>(log_, host_, cfg_, Observers());
  WatchExecutable();
  WatchTLS(tls);
  // Before the runtime starts any thread, so that only this thread takes the signals.
  loop_.emplace(
      host_.monotonic,
      std::vector<FdWatch>{
          {.fd = exe_ ? exe_->Fd() : -1, .on_readable = [this] { OnExecutableChanged(); }},
          {.fd = tls_watch_ ? tls_watch_->Fd() : -1,
           .on_readable = [this] { tls_watch_->OnFilesChanged(); }},
          {.fd = running_->Fd(), .on_readable = [this] { OnTasksChanged(); }}},
      std::vector<Timer>{
          {.due = [this] { return tls_watch_ ? std::optional(tls_watch_->Due()) : std::nullopt; },
           .on_due = [this] { tls_watch_->OnDue(); }},
          {.due = [this] { return watchdog_.Due(); }, .on_due = [this] { watchdog_.OnDue(); }}});
}

// The history and the metrics hear of each task as the status does.
tasks::TaskObservers Daemon::Observers() const {
  return {
      std::make_shared<history::TaskHistory>(log_, host_),
      std::make_shared<metrics::TaskMetricsFile>(log_, host_, cfg_.Metrics.Textfile, kBuildVersion,
                                                 config::UnauthenticatedAddress(cfg_.Server)),
      running_};
}

void Daemon::WatchExecutable() {
  // Without the watch the daemon still serves; it then runs the old program until
  // its next start.
  Result<ExecutableWatch> exe = ExecutableWatch::Start(host_.Proc("self/exe"));
  if (!exe.ok()) {
    log_.Warn("not watching the program file for a new version", log::NamedError(exe.error()));
    return;
  }
  exe_.emplace(std::move(*exe));
}

void Daemon::WatchTLS(const std::optional<pki::TLSMaterial>& tls) {
  if (!tls) {
    return;
  }
  // Without a watch of the TLS files the daemon serves the material it started
  // with until its next start, and still warns of its end date each day.
  serving_->tls = std::make_shared<pki::ServedTLS>(*tls);
  pki::WarnOfExpiry(log_, cfg_.Server.TLS, *tls, host_.clock());
  tls_watch_.emplace(log_, host_, cfg_.Server.TLS, serving_->tls);
  if (Error err = tls_watch_->WatchFiles(); !err.ok()) {
    log_.Warn("not watching the TLS files for changes", log::NamedError(err));
  }
}

void Daemon::OnExecutableChanged() {
  if (exe_->Replaced()) {
    WantRestart(RestartFor::kNewVersion);
  }
}

void Daemon::WantRestart(RestartFor why) {
  // A new version explains the restart better than a starved listener does.
  if (!restart_for_ || why == RestartFor::kNewVersion) {
    restart_for_ = why;
  }
}

// Tells the service manager which tasks run now.
void Daemon::OnTasksChanged() const {
  running_->TakeChange();
  TellStatus();
}

// The running tasks, and the open listener in the start-up warning's words, so
// that `systemctl status` shows it as long as it lasts.
void Daemon::TellStatus() const {
  std::string status = "STATUS=" + running_->Status();
  if (std::optional<std::string> address = config::UnauthenticatedAddress(cfg_.Server)) {
    status += "; " + config::kUnauthenticatedText + *address;
  }
  manager_.notify(status);
}

config::ServerConfig Daemon::ListenAt() const {
  config::ServerConfig listen = cfg_.Server;
  if (!listen.UnixSocket.empty()) {
    listen.UnixSocket = host_.Under(listen.UnixSocket);
  }
  return listen;
}

Error Daemon::Run() {
  server::SendRuntimeLogTo(log_);
  log_.Debug("Wait for interrupt");
  // Started on this thread: the runtime serves on its own threads, and this one
  // then waits for a reason to stop, so the daemon has no thread of its own at idle.
  Result<std::unique_ptr<grpc::Server>> server =
      server::Listen(log_, *serving_->service, serving_->tls, ListenAt());
  if (!server.ok()) {
    log_.Error("error starting GRPC server", log::NamedError(server.error()));
    return Error::Wrap("error starting GRPC server", server.error());
  }
  serving_->server = std::move(*server);
  manager_.notify("READY=1");
  TellStatus();
  std::optional<Signal> sig;
  while (!(sig = loop_->Wait()) && !RestartDueAndIdle()) {
  }
  return Stop(sig);
}

Error Daemon::Stop(const std::optional<Signal>& sig) {
  if (sig) {
    log_.Debug("got a signal", log::Stringer("sig", *sig));
    manager_.notify("STOPPING=1");
    server::StopServing(log_, serving_);
    return {};
  }
  if (*restart_for_ == RestartFor::kNewVersion) {
    log_.Info("a new version is installed, restarting", "path", exe_->Path());
  } else {
    log_.Info("restarting to accept connections again");
  }
  // The same process goes on as the new version, whose "READY=1" ends the reload.
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(host_.monotonic().time_since_epoch());
  manager_.notify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(now.count()));
  server::StopServing(log_, serving_);
  // A stop asked for meanwhile wins: the service manager waits for this process
  // to end, not for a new version.
  if (std::optional<Signal> late = loop_->TakeSignal()) {
    log_.Debug("got a signal", log::Stringer("sig", *late));
    manager_.notify("STOPPING=1");
    return {};
  }
  return errNewVersionInstalled;
}

}  // namespace

Error Run(const log::Logger& log, const host::HostEnv& host,
          const std::optional<pki::TLSMaterial>& tls, const config::AppConfig* cfg,
          std::string* new_program) {
  if (cfg == nullptr) {
    return config::errGlobalConfig;
  }
  Daemon daemon(log, host, tls, *cfg);
  Error err = daemon.Run();
  if (err.Is(errNewVersionInstalled) && new_program != nullptr) {
    *new_program = daemon.ProgramPath();
  }
  return err;
}

}  // namespace vq::daemon
