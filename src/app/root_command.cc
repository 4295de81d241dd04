#include "app/root_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/replace_process.h"
#include "app/startup_pages.h"
#include "config/config.h"
#include "config/unauthenticated.h"
#include "daemon/daemon.h"
#include "host/host_env.h"
#include "host/open_files.h"
#include "host/process_runner.h"
#include "host/service_manager.h"
#include "host/system_host.h"
#include "log/logger.h"
#include "pki/tls_material.h"
#include "tasks/leftover_route.h"
#include "util/os_error.h"

namespace vq::app {
namespace {

// The exit after a stop for a new version of the program that could not be run
// in place: the service unit restarts the daemon on it (EX_TEMPFAIL, "try again").
constexpr int kNewVersionExitStatus = 75;
constexpr const char* kLongDescription =
    "vq-node-adm receives requests from vq-master-adm to install/upgrade node components";

[[noreturn]] void ExitWithErr(const Error& err) {
  std::fprintf(stderr, "application is exiting after error: %s\n", err.Message().c_str());
  std::fflush(stderr);
  std::exit(1);
}

// The real machine, the only place where the daemon's host environment is made,
// once the configuration has given the package tools' time limit. It stays until
// the process exits: calls that a forced stop leaves running keep using it.
const host::HostEnv& RealHost(const config::PackageMgrConfig& package_mgr) {
  static host::ProcessRunner runner(
      host::SteadyClock,
      host::RunnerLimits{.package_tools = std::chrono::seconds(package_mgr.CommandTimeoutSec)});
  static const host::HostEnv kRealHost{
      .runner = runner,
      .root = "/",
      .proc = "/proc",
      .pause = host::SleepPause,
      .jitter = host::RandomJitter,
      .clock = host::SystemClock,
      .monotonic = host::SteadyClock,
      .uuid = host::NewUUID,
      .service_manager = {.notify = NotifyAndReleaseWhenReady,
                          .watchdog = host::ServiceManagerWatchdog},
  };
  return kRealHost;
}

// The run function of the command; returns the exit status after a stop, and
// runs the new version in this process with `argv` after an upgrade.
int Run(const std::string& cfg_file, char** argv) {
  struct stat st {};
  if (::stat(cfg_file.c_str(), &st) != 0) {
    ExitWithErr(Error::Wrap("config file " + cfg_file + " can't be read",
                            OsError("stat", cfg_file, errno)));
  }
  Result<config::AppConfig> cfg = config::LoadFromFile(cfg_file);
  if (!cfg.ok()) {
    ExitWithErr(cfg.error());
  }
  // Checked before anything else starts: a bad certificate or key is an error in
  // the configuration, reported like one.
  Result<std::optional<pki::TLSMaterial>> tls =
      pki::LoadTLSMaterial(cfg->Server.TLS, RealHost(cfg->PackageMgr));
  if (!tls.ok()) {
    ExitWithErr(tls.error());
  }
  const config::LogConfig& lc = cfg->Log;
  Result<log::Logger> logger = log::InitLogger(lc.File, lc.UseStdout, lc.Debug);
  if (!logger.ok()) {
    ExitWithErr(logger.error());
  }
  // Idle connections must not use up the descriptors that accepting needs.
  if (Error err = host::RaiseOpenFilesLimit(); !err.ok()) {
    logger->Warn("open files limit not raised", log::NamedError(err));
  }
  for (const config::UnknownKey& key : cfg->unknown_keys) {
    logger->Warn("unknown configuration key " + key.path + " at line " + std::to_string(key.line) +
                 " is ignored");
  }
  if (std::optional<std::string> address = config::UnauthenticatedAddress(cfg->Server)) {
    logger->Warn(config::kUnauthenticatedText + *address);
  }
  // Before serving, so that no install runs yet.
  tasks::CloseLeftoverRoute(*logger, RealHost(cfg->PackageMgr));
  std::string program;
  Error err = daemon::Run(*logger, RealHost(cfg->PackageMgr), *tls, &*cfg, &program);
  if (err.Is(daemon::errNewVersionInstalled)) {
    Error exec_err = ReplaceProcess(program, argv);
    logger->Error("cannot run the new version in place", log::NamedError(exec_err));
    return kNewVersionExitStatus;
  }
  if (!err.ok()) {
    logger->Fatal("error starting vq-node-adm app", log::NamedError(err));
  }
  return 0;
}

}  // namespace

int Execute(int argc, char** argv) {
  CLI::App cmd(kLongDescription, "vq-node-adm");
  std::string cfg_file(config::kDefaultConfigPath);
  cmd.add_option("--config", cfg_file, "path to application config")->capture_default_str();
  // Positional arguments are accepted and ignored.
  std::vector<std::string> positional;
  cmd.add_option("args", positional)->group("");

  try {
    cmd.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cmd.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    // The usage alone: the long description belongs to the help output.
    cmd.description("");
    std::cerr << "Error: " << e.what() << '\n' << cmd.help();
    std::cerr << e.what();
    return 1;
  }
  return Run(cfg_file, argv);
}

}  // namespace vq::app
