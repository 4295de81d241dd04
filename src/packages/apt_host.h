// Where the package manager meets the host: the command runner, the pause between
// attempts, the random part of the back-off and the root of the file tree it reads.
// The defaults are the real ones; tests replace them.
//
//   FakeRunner runner;
//   AptHost host{.runner = &runner, .pause = [&](auto d) { pauses.push_back(d); },
//                .jitter = [] { return 0; }, .root = temp_dir};
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "host/command.h"
#include "host/process_runner.h"

namespace vq::packages {

using Pause = std::function<void(std::chrono::nanoseconds)>;

// Blocks the calling thread for the duration (returns at once for zero or less).
void SleepPause(std::chrono::nanoseconds d);

// A uniformly random whole number from 0 to 2.
std::int64_t RandomJitter();

struct AptHost {
  host::CommandRunner* runner = &host::SystemRunner();
  Pause pause = SleepPause;
  std::function<std::int64_t()> jitter = RandomJitter;
  std::filesystem::path root = "/";

  // `path` (absolute) under `root`.
  std::string Under(std::string_view path) const;
};

}  // namespace vq::packages
