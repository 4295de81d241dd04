// Gives the heap memory that a task freed back to the system when the task ends.
//
// glibc keeps freed memory in the arena of the thread that used it, and every task
// call runs on a thread of its own beside the runtime's: without this, a daemon
// that runs a task now and then would keep the peak of its busiest moment for good.
//
// The task frame holds one around every task call (task_frame.h):
//
//   const ReleaseMemoryAtEnd release;  // first, so that it runs last
#pragma once

#include <malloc.h>

namespace vq::tasks {

// Under a sanitizer its own allocator serves every allocation, and trimming glibc's
// unused arenas only upsets glibc's count of the threads attached to them, which
// aborts the process at a thread's exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kGlibcAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kGlibcAllocator = false;
#else
inline constexpr bool kGlibcAllocator = true;
#endif
#else
inline constexpr bool kGlibcAllocator = true;
#endif

class ReleaseMemoryAtEnd {
 public:
  ReleaseMemoryAtEnd() = default;
  ReleaseMemoryAtEnd(const ReleaseMemoryAtEnd&) = delete;
  ReleaseMemoryAtEnd& operator=(const ReleaseMemoryAtEnd&) = delete;
  // Every arena, not only this thread's: the calls served beside the task freed
  // theirs too.
  ~ReleaseMemoryAtEnd() {
    if constexpr (kGlibcAllocator) {
      ::malloc_trim(0);
    }
  }
};

}  // namespace vq::tasks
