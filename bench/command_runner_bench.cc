// The cost of running a host program through the real runner: the spawn and wait
// of a trivial child, and the capture of large outputs on both streams at once.
#include <benchmark/benchmark.h>

#include <string>

#include "host/process_runner.h"
#include "host/system_host.h"

namespace {

using vq::host::Command;
using vq::host::ProcessRunner;

void BM_ExecuteTrue(benchmark::State& state) {
  ProcessRunner runner(vq::host::SteadyClock);
  const Command cmd{"true", {}};
  for (auto _ : state) {
    vq::Error err = runner.Execute(cmd);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_ExecuteTrue)->Unit(benchmark::kMicrosecond);

// `state.range(0)` MiB on standard output and as much on standard error.
void BM_CaptureBothStreams(benchmark::State& state) {
  const std::string mib = std::to_string(state.range(0));
  const Command cmd{"sh",
                    {"-c", "head -c " + mib + "M /dev/zero & head -c " + mib +
                               "M /dev/zero >&2;"
                               " wait"}};
  ProcessRunner runner(vq::host::SteadyClock);
  for (auto _ : state) {
    vq::Result<std::string> out = runner.ExecuteGetStdout(cmd);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0) * (1 << 20));
}
BENCHMARK(BM_CaptureBothStreams)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
