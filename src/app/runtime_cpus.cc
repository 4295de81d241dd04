#include "app/runtime_cpus.h"

#include <algorithm>

// The linker names: --wrap=SYMBOL sends the runtime's calls of SYMBOL to
// __wrap_SYMBOL and makes __real_SYMBOL the library's own.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" unsigned __real_gpr_cpu_num_cores();
extern "C" unsigned __real_gpr_cpu_current_cpu();

extern "C" unsigned __wrap_gpr_cpu_num_cores() {
  return std::clamp(__real_gpr_cpu_num_cores(), 1U, vq::app::kRuntimeCpus);
}

extern "C" unsigned __wrap_gpr_cpu_current_cpu() {
  return __real_gpr_cpu_current_cpu() % __wrap_gpr_cpu_num_cores();
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
