// How much CPU and memory the kubelet holds back from pods, worked out from the
// machine's size as the kernel reports it in /proc/cpuinfo and /proc/meminfo.
//
//   Result<host::Resources> res = host::GetResources(task_log, env);
//   // 8 CPUs and 16 GiB: SystemMem 799, KubeMem 1863, SystemCPU 26, KubeCPU 62
//
// Memory is reserved on a sliding scale (a large share of the first gigabytes, a
// small share of the rest), CPU on a small per-core scale; each total is split 30 %
// to the system and 70 % to Kubernetes, rounded half up.
#pragma once

#include <cstdint>

#include "host/host_env.h"
#include "log/logger.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::host {

struct Resources {
  std::int64_t SystemMem = 0;  // MiB
  std::int64_t KubeMem = 0;    // MiB
  std::int64_t SystemCPU = 0;  // millicores
  std::int64_t KubeCPU = 0;    // millicores
};

// "could not find MemTotal in /proc/meminfo"
extern const Error errNoMemTotal;

// The number of times the word "processor" occurs in /proc/cpuinfo: one line per
// logical CPU.
Result<std::int64_t> GetCPUCount(const HostEnv& env);

// MemTotal of /proc/meminfo in MiB (kB / 1024, truncated).
Result<std::int64_t> GetMemorySize(const HostEnv& env);

// The reservations for this machine; fails when either file cannot be read or
// holds no usable MemTotal line.
Result<Resources> GetResources(const log::Logger& log, const HostEnv& env);

// The reservations for `cpu` logical CPUs and `mem` MiB of memory. Never fails.
Resources CalcResources(const log::Logger& log, std::int64_t cpu, std::int64_t mem);

}  // namespace vq::host
