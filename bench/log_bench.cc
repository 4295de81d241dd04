// Cost of one log entry: an Info entry with three fields written to /dev/null, and
// an entry that the sampler drops (the same message past its first 100 in a
// second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "log/logger.h"
#include "log/logger_core.h"
#include "util/error.h"

namespace {

vq::log::Logger DevNullLogger() {
  vq::log::LoggerOptions options;
  options.paths.entries = {"/dev/null"};
  options.paths.errors = {"stderr"};
  vq::Result<vq::log::Logger> log = vq::log::NewLogger(options);
  return log.ok() ? *log : vq::log::Logger();
}

void BM_InfoThreeFields(benchmark::State& state) {
  // The same message would be sampled after 100 entries a second; a clock that
  // moves one second per 100 entries (it is read twice per entry) keeps every
  // entry written.
  vq::log::LoggerOptions options;
  options.paths.entries = {"/dev/null"};
  options.paths.errors = {"stderr"};
  std::int64_t reads = 0;
  options.clock = [&reads] {
    ++reads;
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + reads / 200));
  };
  vq::Result<vq::log::Logger> made = vq::log::NewLogger(options);
  vq::log::Logger log = made->WithTaskID("7f1c2a9e-3b7d-4c21-9a3e-5d2f1b6c8e40");
  const vq::Error err = vq::Error::New("connection refused");
  for (auto _ : state) {
    log.Info("installed package", "pkg", "kubelet", vq::log::Int("attempt", 2), err);
  }
}
BENCHMARK(BM_InfoThreeFields);

void BM_SampledOut(benchmark::State& state) {
  vq::log::Logger log = DevNullLogger();
  for (int i = 0; i < 100; ++i) {
    log.Info("polling lock file");
  }
  std::string pkg = "containerd.io";
  for (auto _ : state) {
    // Writes only every 100th entry; the rest stop at the counter.
    log.Info("polling lock file", "pkg", pkg, vq::log::Int("attempt", 3));
  }
}
BENCHMARK(BM_SampledOut);

void BM_DebugBelowLevel(benchmark::State& state) {
  vq::log::Logger log = DevNullLogger();
  for (auto _ : state) {
    log.Debug("not written", "pkg", "kubelet", vq::log::Int("attempt", 3));
  }
}
BENCHMARK(BM_DebugBelowLevel);

}  // namespace

BENCHMARK_MAIN();
