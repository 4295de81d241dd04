// The host as the daemon sees it: every part that touches the machine gets it from
// its caller and reaches the host through it alone.
//
// The daemon builds the one real environment at start-up (the process runner, the
// root "/", "/proc", a sleeping pause, random jitter, the system clock, the
// monotonic clock, random UUIDs, the line to the service manager) and hands it down through the
// server to the task handlers; tests build a fake one. There is deliberately no default: code that
// forgets to pass it does not compile.
//
//   host::ProcessRunner runner(host::SteadyClock);
//   const host::HostEnv env{.runner = runner, .root = "/", .proc = "/proc",
//                           .pause = host::SleepPause, .jitter = host::RandomJitter,
//                           .clock = host::SystemClock, .monotonic = host::SteadyClock,
//                           .uuid = host::NewUUID,
//                           .service_manager = {.notify = host::NotifyServiceManager,
//                                               .watchdog = host::ServiceManagerWatchdog}};
//   Error err = host::StartServices(log, env.runner);
//   Result<std::string> pid = ReadFile(env.Under("/var/run/unattended-upgrades.pid"));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/command.h"

namespace vq::host {

// Blocks the calling thread for the given time.
using Pause = std::function<void(std::chrono::nanoseconds)>;
// A uniformly random whole number from 0 to 2: the random part of a back-off.
using Jitter = std::function<std::int64_t()>;
// The current time.
using Clock = std::function<std::chrono::system_clock::time_point()>;
// The time of a clock that never goes back, for deadlines and the waits before
// them: a change of the system time moves neither.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// A new random (version 4) UUID in its 36-character lower-case text form.
using UUIDSource = std::function<std::string()>;

// The service manager that started the daemon, as far as the daemon tells it of
// its state: without one, `notify` sends nothing and `watchdog` is zero.
struct ServiceManager {
  // Sends one or more "NAME=value" lines: "READY=1", "STATUS=serving; ...".
  std::function<void(std::string_view state)> notify;
  // The time within which the service manager wants "WATCHDOG=1", or zero.
  std::function<std::chrono::microseconds()> watchdog;
};

struct HostEnv {
  // Runs every host program.
  CommandRunner& runner;
  // The root of the node's file tree that the daemon reads and writes: "/" on a
  // node. Files the daemon only reads from a configured place (the node-file
  // templates) are read at their real path, not under it.
  std::filesystem::path root;
  // The kernel's process file system: "/proc" on a node.
  std::filesystem::path proc;
  Pause pause;
  Jitter jitter;
  Clock clock;
  MonotonicClock monotonic;
  UUIDSource uuid;
  ServiceManager service_manager;

  // The absolute path `path` inside `root` ("/etc/x" under "/tmp/r" is "/tmp/r/etc/x").
  std::string Under(std::string_view path) const;
  // The file `name` of the process file system ("meminfo" is "/proc/meminfo").
  std::string Proc(std::string_view name) const;
};

}  // namespace vq::host
