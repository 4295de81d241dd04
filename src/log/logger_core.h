// The shared core behind a process logger and every logger derived from it: the
// level, the open destinations, the sampling counters and the clock.
//
// `NewLogger` builds a logger from explicit options; tests use it to give the
// logger a clock they control.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/internal/output_config.h"
#include "log/internal/sampler.h"
#include "log/logger.h"
#include "util/result.h"

namespace vq::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One open stream, or a sink. Writes hold `mu` so that each entry lands in one
// piece (and a sink is called by one thread at a time).
struct Destination {
  int fd = -1;
  Sink sink;         // set: entries go to it, not to `fd`
  std::string name;  // for failure reports: the path, "/dev/stdout" or "/dev/stderr"
  bool owned = false;
  std::mutex mu;

  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination();

  // Writes all of `data`, retrying short and interrupted writes; 0 or an errno.
  int WriteAll(std::string_view data);
};

// A destination that hands each entry to `sink`; it never fails.
std::shared_ptr<Destination> SinkDestination(Sink sink);

// "stdout" and "stderr" name the process's standard streams (one Destination each
// for the whole process); any other path is opened for appending and created with
// mode 0600 ("open <path>: <reason>" when that fails).
Result<std::shared_ptr<Destination>> OpenDestination(const std::string& path);

struct Output {
  Level level = Level::kInfo;
  std::vector<std::shared_ptr<Destination>> entries;
  std::vector<std::shared_ptr<Destination>> errors;
  Clock clock;  // empty: the system clock
  mutable Sampler sampler;

  std::chrono::system_clock::time_point Now() const {
    return clock ? clock() : std::chrono::system_clock::now();
  }
  // Writes a finished line to every entry destination; failures are reported on
  // the error destinations.
  void WriteEntry(std::string_view line, std::chrono::system_clock::time_point now) const;
};

struct Logger::Core {
  std::shared_ptr<const Output> out;
  // The context fields, already encoded: `,"key":value` each.
  std::string context;
};

struct LoggerOptions {
  Level level = Level::kInfo;
  OutputPaths paths;
  Sink sink;  // set: an entry destination after the paths
  Clock clock;
};

// Opens the destinations ("open <path>: <reason>" when a file cannot be opened).
Result<Logger> NewLogger(const LoggerOptions& options);

// "debug", "info", "warn", "error", "fatal".
std::string_view LevelName(Level level);

}  // namespace vq::log
