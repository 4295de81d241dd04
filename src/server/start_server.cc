#include "server/start_server.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "history/task_history.h"
#include "metrics/task_metrics.h"
#include "server/internal/executable_watch.h"
#include "server/internal/listen_address.h"
#include "server/internal/service_status.h"
#include "server/internal/signal_waiter.h"
#include "server/internal/tls_expiry.h"
#include "server/internal/tls_watch.h"
#include "server/internal/vq_node_adm_server.h"
#include "util/check.h"
#include "util/unique_fd.h"

// The project's version, from the build.
extern const char kBuildVersion[];

namespace vq::server {
namespace {

// The runtime's own diagnostics go to the process logger at debug level instead
// of straight to standard error.
log::Logger* runtime_log = nullptr;

void RuntimeLogSink(gpr_log_func_args* args) {
  if (runtime_log != nullptr) {
    runtime_log->Debug("grpc runtime", "detail", std::string(args->message));
  }
}

// What the main thread learns from the others.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  bool new_version = false;  // the program file has been replaced
  // In the order they started; a call is known by its TaskCall, which lives as
  // long as the call.
  std::vector<std::pair<const TaskCall*, RunningTask>> tasks_running;
  bool stop_done = false;
  // Readable once a task has started or ended: wakes the main thread's wait.
  UniqueFd tasks_changed{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // The server's credentials read it at each handshake: it goes after the server.
  std::shared_ptr<ServedTLS> tls;
  std::unique_ptr<grpc::Server> server;
};

// Listens and starts serving on the runtime's threads; the calling thread is free
// again once it returns.
Result<std::unique_ptr<grpc::Server>> Listen(const log::Logger& log, VqNodeAdmServer& service,
                                             const std::shared_ptr<ServedTLS>& tls,
                                             const config::ServerConfig& cfg) {
  std::string address = cfg.IP + ":" + std::to_string(cfg.Port);
  Result<std::string> grpc_address = PrepareListenAddress(cfg.Protocol, address);
  if (!grpc_address.ok()) {
    log.Error("failed to listen", log::NamedError(grpc_address.error()));
    return grpc_address.error();
  }

  grpc::ServerBuilder builder;
  builder.AddListeningPort(*grpc_address, ServerCredentials(tls));
  builder.RegisterService(static_cast<grpc::health::v1::Health::CallbackService*>(&service));
  builder.RegisterService(static_cast<RawTaskService*>(&service));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    Error err = Error::New("listen " + cfg.Protocol + " " + address +
                           ": the gRPC runtime refused the address");
    log.Error("failed to listen", log::NamedError(err));
    return err;
  }
  if (tls) {
    const config::TLSConfig& files = cfg.TLS;
    log.Info("serving over TLS", "cert_file", files.CertFile, "client_ca_file", files.ClientCAFile,
             "client_certificates", tls->Mutual() ? "required" : "not requested");
  }
  log.Info("Starting GRPC-server at " + address);
  return server;
}

// Pings the service manager's watchdog while the server answers its own health
// check, on the main thread's timer: a watchdog thread of its own would cost a
// thread. Without a watchdog it is never due.
Timer WatchdogTimer(const log::Logger& log, const host::ServiceManager& manager,
                    std::function<grpc::Server*()> server) {
  using Clock = std::chrono::steady_clock;
  const auto watchdog = std::chrono::duration_cast<std::chrono::milliseconds>(manager.watchdog());
  if (watchdog <= std::chrono::milliseconds::zero()) {
    return {};
  }
  // Pinged at half the watchdog's time; a check that fails is tried again soon,
  // still within that time.
  const auto every = std::max(watchdog / 2, std::chrono::milliseconds(1));
  const auto check_deadline =
      std::clamp(every / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(5000));
  auto next_ping = std::make_shared<Clock::time_point>(Clock::now() + every);
  return {.due_in =
              [next_ping] {
                return std::max(
                    std::chrono::ceil<std::chrono::milliseconds>(*next_ping - Clock::now()),
                    std::chrono::milliseconds::zero());
              },
          .on_due =
              [&log, &manager, server = std::move(server), next_ping, every, check_deadline] {
                const bool answers = ServerAnswers(*server(), check_deadline);
                if (answers) {
                  manager.notify("WATCHDOG=1");
                } else {
                  log.Warn("no watchdog ping: the server did not answer its own health check");
                }
                *next_ping = Clock::now() + (answers ? every : check_deadline);
              }};
}

// Tells the service manager which tasks run now.
void TellStatus(Events& ev, const host::ServiceManager& manager) {
  std::vector<RunningTask> tasks;
  {
    std::lock_guard lock(ev.mu);
    tasks.reserve(ev.tasks_running.size());
    for (const auto& task : ev.tasks_running) {
      tasks.push_back(task.second);
    }
  }
  manager.notify("STATUS=" + StatusLine(tasks));
}

}  // namespace

Error StartServer(const log::Logger& log, const host::HostEnv& host,
                  const std::optional<TLSMaterial>& tls, const config::AppConfig* cfg) {
  if (cfg == nullptr) {
    return config::errGlobalConfig;
  }

  // Shared with threads that a forced stop leaves behind, which then keep them.
  auto ev = std::make_shared<Events>();
  VQ_CHECK(ev->tasks_changed.Get() >= 0, "a new process has descriptors to spare");
  auto task_history = std::make_shared<history::TaskHistory>(log, host);
  auto task_metrics =
      std::make_shared<metrics::TaskMetricsFile>(log, host, cfg->Metrics.Textfile, kBuildVersion);
  TaskHooks hooks{.started =
                      [ev, task_history, task_metrics](const TaskCall& call) {
                        {
                          std::lock_guard lock(ev->mu);
                          ev->tasks_running.emplace_back(
                              &call, RunningTask{.kind = std::string(call.kind),
                                                 .task_id = std::string(call.task_id)});
                          ::eventfd_write(ev->tasks_changed.Get(), 1);
                        }
                        task_history->Started(call.serial, {.task_id = std::string(call.task_id),
                                                            .kind = std::string(call.kind),
                                                            .peer = std::string(call.peer),
                                                            .client = std::string(call.client)});
                        task_metrics->Started(call.serial);
                      },
                  .ended =
                      [ev, task_history, task_metrics](const TaskCall& call, const TaskEnd& end) {
                        task_history->Ended(call.serial, end.code, std::string(end.message));
                        task_metrics->Ended(call.serial, std::string(call.kind), end.code);
                        std::lock_guard lock(ev->mu);
                        std::erase_if(ev->tasks_running,
                                      [&](const auto& task) { return task.first == &call; });
                        ::eventfd_write(ev->tasks_changed.Get(), 1);
                      }};
  auto service = std::make_shared<VqNodeAdmServer>(log, host, *cfg, std::move(hooks));

  // Without the watch the daemon still serves; it then runs the old program until
  // its next start.
  Result<ExecutableWatch> exe = ExecutableWatch::Start(host.Proc("self/exe"));
  FdWatch exe_watch;
  if (exe.ok()) {
    exe_watch = {.fd = exe->Fd(), .on_readable = [&exe, ev] {
                   if (exe->Replaced()) {
                     std::lock_guard lock(ev->mu);
                     ev->new_version = true;
                   }
                 }};
  } else {
    log.Warn("not watching the program file for a new version", log::NamedError(exe.error()));
  }

  // Without a watch of the TLS files the daemon serves the material it started
  // with until its next start, and still warns of its end date each day.
  std::optional<TLSWatch> tls_watch;
  FdWatch tls_files;
  Timer tls_timer;
  if (tls) {
    ev->tls = std::make_shared<ServedTLS>(*tls);
    WarnOfExpiry(log, cfg->Server.TLS, *tls, host.clock());
    tls_watch.emplace(log, host, cfg->Server.TLS, ev->tls);
    if (Error err = tls_watch->WatchFiles(); !err.ok()) {
      log.Warn("not watching the TLS files for changes", log::NamedError(err));
    }
    tls_files = {.fd = tls_watch->Fd(),
                 .on_readable = [&tls_watch] { tls_watch->OnFilesChanged(); }};
    tls_timer = {.due_in = [&tls_watch] { return tls_watch->DueIn(); },
                 .on_due = [&tls_watch] { tls_watch->OnDue(); }};
  }

  const host::ServiceManager& manager = host.service_manager;
  FdWatch tasks_changed{.fd = ev->tasks_changed.Get(), .on_readable = [ev, &manager] {
                          eventfd_t count = 0;
                          ::eventfd_read(ev->tasks_changed.Get(), &count);
                          TellStatus(*ev, manager);
                        }};
  Timer watchdog = WatchdogTimer(log, manager, [ev] {
    std::lock_guard lock(ev->mu);
    return ev->server.get();
  });
  // Before the runtime starts any thread, so that only this thread takes the signals.
  SignalWaiter signals({std::move(exe_watch), std::move(tls_files), std::move(tasks_changed)},
                       EarliestOf({std::move(tls_timer), std::move(watchdog)}));

  static log::Logger process_log;
  process_log = log;
  runtime_log = &process_log;
  gpr_set_log_function(RuntimeLogSink);

  log.Debug("Wait for interrupt");
  // Started on this thread: the runtime serves on its own threads, and this one
  // then waits for a reason to stop, so the daemon has no thread of its own at idle.
  Result<std::unique_ptr<grpc::Server>> server = Listen(log, *service, ev->tls, cfg->Server);
  if (!server.ok()) {
    log.Error("error starting GRPC server", log::NamedError(server.error()));
    return Error::Wrap("error starting GRPC server", server.error());
  }

  {
    std::lock_guard lock(ev->mu);
    ev->server = std::move(*server);
  }
  manager.notify("READY=1");
  TellStatus(*ev, manager);
  auto upgraded = [&] {
    std::lock_guard lock(ev->mu);
    return ev->new_version && ev->tasks_running.empty();
  };
  std::optional<Signal> sig;
  while (!(sig = signals.Wait()) && !upgraded()) {
  }

  std::unique_lock lock(ev->mu);
  Error stopped_for;
  if (sig) {
    log.Debug("got a signal", log::Stringer("sig", *sig));
  } else {
    log.Info("a new version is installed, restarting", "path", exe->Path());
    stopped_for = errNewVersionInstalled;
  }
  grpc::Server* running = ev->server.get();
  lock.unlock();
  manager.notify("STOPPING=1");

  // The runtime cancels the calls still running when the deadline passes, but
  // then waits for their handlers; the forced stop below does not wait with it.
  // The task threads use the service until then.
  std::thread stop([ev, running, service] {
    running->Shutdown(std::chrono::system_clock::now() + kGracefulShutdownTimeout);
    std::lock_guard done(ev->mu);
    ev->stop_done = true;
    ev->cv.notify_all();
  });

  lock.lock();
  if (ev->cv.wait_for(lock, kGracefulShutdownTimeout, [&] { return ev->stop_done; })) {
    lock.unlock();
    log.Debug("GRPC-server has been stopped");
    stop.join();
    return stopped_for;
  }
  lock.unlock();
  log.Debug("force stop GRPC-server");
  // Give the runtime a moment to cut the remaining calls off from their clients;
  // handlers blocked in child processes are ended by the process exit.
  lock.lock();
  ev->cv.wait_for(lock, std::chrono::seconds(2), [&] { return ev->stop_done; });
  lock.unlock();
  stop.detach();
  return stopped_for;
}

}  // namespace vq::server
