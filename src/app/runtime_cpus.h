#pragma once

// The CPU count that the gRPC runtime sizes itself from.
//
// gRPC starts a thread pool of one event-engine thread per CPU and half as many
// callback threads, and shards its timers, stats and pollers by the CPU count,
// all from gpr_cpu_num_cores(), which counts the configured CPUs
// (sysconf(_SC_NPROCESSORS_CONF)): neither the CPU affinity nor an option of the
// runtime changes it. A node agent that answers a health check now and then and
// a few tasks, each on a thread of its own, needs none of that: idle, the
// runtime would hold 27 threads on 15 CPUs and about 100 on 64.
//
// The daemon is linked with --wrap for gpr_cpu_num_cores and
// gpr_cpu_current_cpu (src/app/CMakeLists.txt): the runtime sees at most
// kRuntimeCpus CPUs, and the CPU that a thread runs on folded into that range,
// so that a per-CPU shard index stays in bounds. Only the runtime's view
// changes: the task threads and the host programs they start keep the whole
// machine, and the kubelet's reservations read /proc/cpuinfo.

namespace vq::app {

// Two, as on the smallest node: 9 threads idle (with the main thread) on any
// machine.
inline constexpr unsigned kRuntimeCpus = 2;

}  // namespace vq::app
