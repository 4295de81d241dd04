// Gives the heap memory that a task freed back to the system when the task ends.
//
// glibc keeps freed memory in the arena of the thread that used it, and the gRPC
// runtime runs calls on many threads: without this, a daemon that runs a task now
// and then would keep the peak of its busiest moment for good.
//
//   Response RebootNode(...) {
//     const ReleaseMemoryAtEnd release;  // first, so that it runs last
//     ...
//   }
#pragma once

#include <malloc.h>

namespace vq::tasks {

class ReleaseMemoryAtEnd {
 public:
  ReleaseMemoryAtEnd() = default;
  ReleaseMemoryAtEnd(const ReleaseMemoryAtEnd&) = delete;
  ReleaseMemoryAtEnd& operator=(const ReleaseMemoryAtEnd&) = delete;
  // Every arena, not only this thread's: the calls served beside the task freed
  // theirs too.
  ~ReleaseMemoryAtEnd() { ::malloc_trim(0); }
};

}  // namespace vq::tasks
