#include "tasks/release_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace vq::tasks {
namespace {

// Resident pages of this process, in bytes.
long Resident() {
  long size = 0;
  long resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Memory freed on another thread (as by the runtime's calls beside a task) goes
// back once a task ends, not only the task thread's own.
TEST(ReleaseMemoryAtEnd, ReturnsWhatOtherThreadsFreed) {
  if (!kGlibcAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
  }
  constexpr std::size_t kBlock = std::size_t{32} * 1024;  // below the mmap threshold: heap
  constexpr int kBlocks = 1024;                           // 32 MiB
  void* pin = nullptr;
  std::thread([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::malloc(kBlock));
      std::memset(blocks.back(), 1, kBlock);
    }
    // The last block stays, so the heap's top cannot shrink by itself.
    pin = std::malloc(kBlock);
    for (void* b : blocks) {
      std::free(b);
    }
  }).join();
  const long kept = Resident();
  { const ReleaseMemoryAtEnd release; }
  const long released = kept - Resident();
  std::free(pin);
  EXPECT_GT(released, 16L * 1024 * 1024) << "kept " << kept;
}

}  // namespace
}  // namespace vq::tasks
