// Fuzz target: the machine's size as the reservation code reads it from
// /proc/cpuinfo and /proc/meminfo. Input: the text of cpuinfo, a NUL byte, then
// the text of meminfo (without a NUL, the whole input is both). The readers must
// answer every text with a size or an error that says why, never a crash or
// undefined arithmetic; the reservations of an accepted size are positive and
// never shrink when the machine grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/reservation.h"
#include "log/logger.h"
#include "support/fake_host.h"
#include "util/check.h"

namespace {

using vq::host::Resources;

bool NoLess(const Resources& more, const Resources& less) {
  return more.SystemMem >= less.SystemMem && more.KubeMem >= less.KubeMem &&
         more.SystemCPU >= less.SystemCPU && more.KubeCPU >= less.KubeCPU;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vq::testing::FakeHost host;
  const vq::log::Logger discard;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view cpuinfo = input.substr(0, nul);
  const std::string_view meminfo = nul == std::string_view::npos ? input : input.substr(nul + 1);
  host.WriteFile("/proc/cpuinfo", cpuinfo);
  host.WriteFile("/proc/meminfo", meminfo);

  vq::Result<std::int64_t> cpu = vq::host::GetCPUCount(host.Env());
  vq::Result<std::int64_t> mem = vq::host::GetMemorySize(host.Env());
  vq::Result<Resources> res = vq::host::GetResources(discard, host.Env());
  VQ_CHECK(cpu.ok());  // the file is there, and any text has a count
  VQ_CHECK(res.ok() == mem.ok());
  if (!mem.ok()) {
    VQ_CHECK(!mem.error().Message().empty() && res.error().Message() == mem.error().Message());
    return 0;
  }
  VQ_CHECK(*cpu >= 0);
  VQ_CHECK(res->SystemMem > 0 && res->KubeMem > 0 && res->SystemCPU > 0 && res->KubeCPU > 0);
  VQ_CHECK(NoLess(vq::host::CalcResources(discard, *cpu + 1, *mem), *res));
  VQ_CHECK(NoLess(vq::host::CalcResources(discard, *cpu, *mem + 1024), *res));
  return 0;
}
