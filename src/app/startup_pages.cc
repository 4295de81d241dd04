#include "app/startup_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "host/service_manager.h"

namespace vq::app {
namespace {

int ReleaseObject(dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
  // The vDSO is the kernel's, not a file's.
  if (std::strncmp(info->dlpi_name, "linux-vdso", 10) == 0) {
    return 0;
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // A writable segment holds the relocated data (RELRO included, read-only
    // only after relocation) and the variables: dropped, they would be lost.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) {
      continue;
    }
    // Whole pages only: a page shared with a writable neighbour stays.
    std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    std::uintptr_t end = begin + segment.p_memsz;
    begin = (begin + page - 1) & ~(page - 1);
    end &= ~(page - 1);
    if (begin < end) {
      // Best effort: a segment that cannot be dropped stays resident.
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the segment's address
      (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
  }
  return 0;
}

}  // namespace

void ReleaseStartupPages() { dl_iterate_phdr(ReleaseObject, nullptr); }

void NotifyAndReleaseWhenReady(std::string_view state) {
  host::NotifyServiceManager(state);
  if (state == "READY=1") {
    static std::once_flag released;
    std::call_once(released, ReleaseStartupPages);
  }
}

}  // namespace vq::app
