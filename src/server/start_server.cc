#include "server/start_server.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <condition_variable>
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

// What the waiting thread learns from the others.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> start_err;  // from the serve task
  std::optional<Signal> signal;    // the first signal only
  bool new_version = false;        // the program file has been replaced
  bool serving = false;            // the listener is open
  // In the order they started; a call is known by its TaskCall, which lives as
  // long as the call.
  std::vector<std::pair<const TaskCall*, RunningTask>> tasks_running;
  bool tasks_changed = false;  // since the service manager was last told
  bool stop_requested = false;
  bool stop_done = false;
  // The server's credentials read it at each handshake: it goes after the server.
  std::shared_ptr<ServedTLS> tls;
  std::unique_ptr<grpc::Server> server;
};

// Listens and serves until the server is stopped; reports a failure to listen or
// serve through `ev.start_err`.
void Serve(Events& ev, const log::Logger& log, VqNodeAdmServer& service,
           const config::ServerConfig& cfg) {
  auto fail = [&](const char* msg, Error err) {
    log.Error(msg, log::NamedError(err));
    std::lock_guard lock(ev.mu);
    ev.start_err = std::move(err);
    ev.cv.notify_all();
  };

  std::string address = cfg.IP + ":" + std::to_string(cfg.Port);
  Result<std::string> grpc_address = PrepareListenAddress(cfg.Protocol, address);
  if (!grpc_address.ok()) {
    fail("failed to listen", grpc_address.error());
    return;
  }

  grpc::ServerBuilder builder;
  builder.AddListeningPort(*grpc_address, ServerCredentials(ev.tls));
  builder.RegisterService(static_cast<grpc::health::v1::Health::CallbackService*>(&service));
  builder.RegisterService(static_cast<vqnodeadm::VQNodeAdm::Service*>(&service));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    fail("failed to listen", Error::New("listen " + cfg.Protocol + " " + address +
                                        ": the gRPC runtime refused the address"));
    return;
  }

  grpc::Server* running = server.get();
  bool stopped_early = false;
  {
    std::lock_guard lock(ev.mu);
    stopped_early = ev.stop_requested;
    ev.server = std::move(server);
  }
  if (stopped_early) {
    // A signal came before the listener was open; nobody reads this error any more.
    running->Shutdown();
    fail("failed to serve", Error::New("grpc: the server has been stopped"));
    return;
  }
  if (ev.tls) {
    const config::TLSConfig& files = cfg.TLS;
    log.Info("serving over TLS", "cert_file", files.CertFile, "client_ca_file", files.ClientCAFile,
             "client_certificates", ev.tls->Mutual() ? "required" : "not requested");
  }
  log.Info("Starting GRPC-server at " + address);
  {
    std::lock_guard lock(ev.mu);
    ev.serving = true;
    ev.cv.notify_all();
  }
  running->Wait();
}

// Waits on the caller's thread, which holds `lock` on `ev.mu`, until `stopping`
// says so, and meanwhile tells the service manager that the server serves, which
// tasks run, and, while the server answers its own health check, that it lives.
// The waiting thread does it: a watchdog thread of its own would cost a thread.
template <class Stopping>
void TellServiceManagerUntil(std::unique_lock<std::mutex>& lock, Events& ev,
                             const host::ServiceManager& manager, const log::Logger& log,
                             Stopping stopping) {
  using Clock = std::chrono::steady_clock;
  const auto watchdog = std::chrono::duration_cast<std::chrono::milliseconds>(manager.watchdog());
  const bool pinging = watchdog > std::chrono::milliseconds::zero();
  // Pinged at half the watchdog's time; a check that fails is tried again soon,
  // still within that time.
  const auto every = std::max(watchdog / 2, std::chrono::milliseconds(1));
  const auto check_deadline =
      std::clamp(every / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(5000));
  auto next_ping = Clock::now() + every;
  bool ready = false;
  // Sent with the lock released, so that no task call waits for the datagram.
  auto tell = [&](const std::string& state) {
    lock.unlock();
    manager.notify(state);
    lock.lock();
  };
  while (!stopping()) {
    if (ev.serving && !ready) {
      ready = true;
      ev.tasks_changed = true;
      tell("READY=1");
      continue;
    }
    if (ready && ev.tasks_changed) {
      ev.tasks_changed = false;
      std::vector<RunningTask> tasks;
      tasks.reserve(ev.tasks_running.size());
      for (const auto& task : ev.tasks_running) {
        tasks.push_back(task.second);
      }
      tell("STATUS=" + StatusLine(tasks));
      continue;
    }
    auto news = [&] { return stopping() || (ev.serving && !ready) || (ready && ev.tasks_changed); };
    if (!pinging) {
      ev.cv.wait(lock, news);
      continue;
    }
    if (Clock::now() < next_ping) {
      ev.cv.wait_until(lock, next_ping, news);
      continue;
    }
    if (!ready) {
      next_ping = Clock::now() + every;
      continue;
    }
    grpc::Server* server = ev.server.get();
    lock.unlock();
    const bool answers = ServerAnswers(*server, check_deadline);
    if (answers) {
      manager.notify("WATCHDOG=1");
    } else {
      log.Warn("no watchdog ping: the server did not answer its own health check");
    }
    lock.lock();
    next_ping = Clock::now() + (answers ? every : check_deadline);
  }
}

}  // namespace

Error StartServer(const log::Logger& log, const host::HostEnv& host,
                  const std::optional<TLSMaterial>& tls, const config::AppConfig* cfg) {
  if (cfg == nullptr) {
    return config::errGlobalConfig;
  }

  // Shared with threads that a forced stop leaves behind, which then keep them.
  auto ev = std::make_shared<Events>();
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
                          ev->tasks_changed = true;
                          ev->cv.notify_all();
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
                        ev->tasks_changed = true;
                        ev->cv.notify_all();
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
                     ev->cv.notify_all();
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

  // Before the runtime starts any thread, so that only the waiter takes the signals.
  SignalWaiter signals(
      [ev](Signal sig) {
        std::lock_guard lock(ev->mu);
        if (!ev->signal) {
          ev->signal = sig;
          ev->cv.notify_all();
        }
      },
      {std::move(exe_watch), std::move(tls_files)}, std::move(tls_timer));

  static log::Logger process_log;
  process_log = log;
  runtime_log = &process_log;
  gpr_set_log_function(RuntimeLogSink);

  log.Debug("Wait for interrupt");
  std::thread serve(
      [ev, log, service, server = cfg->Server] { Serve(*ev, log, *service, server); });

  std::unique_lock lock(ev->mu);
  auto upgraded = [&] { return ev->new_version && ev->tasks_running.empty(); };
  auto stopping = [&] { return ev->start_err || ev->signal || upgraded(); };
  TellServiceManagerUntil(lock, *ev, host.service_manager, log, stopping);
  if (!ev->signal && ev->start_err) {
    Error err = *ev->start_err;
    lock.unlock();
    serve.join();
    log.Error("error starting GRPC server", log::NamedError(err));
    return Error::Wrap("error starting GRPC server", err);
  }

  Error stopped_for;
  if (ev->signal) {
    log.Debug("got a signal", log::Stringer("sig", *ev->signal));
  } else {
    log.Info("a new version is installed, restarting", "path", exe->Path());
    stopped_for = errNewVersionInstalled;
  }
  ev->stop_requested = true;
  grpc::Server* server = ev->server.get();
  lock.unlock();
  host.service_manager.notify("STOPPING=1");

  // The runtime cancels the calls still running when the deadline passes, but
  // then waits for their handlers; the forced stop below does not wait with it.
  std::thread stop([ev, server] {
    if (server != nullptr) {
      server->Shutdown(std::chrono::system_clock::now() + kGracefulShutdownTimeout);
    }
    std::lock_guard done(ev->mu);
    ev->stop_done = true;
    ev->cv.notify_all();
  });

  lock.lock();
  if (ev->cv.wait_for(lock, kGracefulShutdownTimeout, [&] { return ev->stop_done; })) {
    lock.unlock();
    log.Debug("GRPC-server has been stopped");
    stop.join();
    serve.join();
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
  serve.detach();
  return stopped_for;
}

}  // namespace vq::server
