#include "gotemplate/internal/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gotemplate {

namespace {

// The lowest address recursion may reach on this thread, computed once per
// thread (for the main thread the C library reads /proc, which is slow).
uintptr_t StackFloor() {
  thread_local const uintptr_t kFloor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
      return uintptr_t{0};
    }
    void* addr = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    size_t reserve = std::max<size_t>(size / 4, size_t{256} * 1024);
    if (reserve >= size) {
      reserve = size / 2;
    }
    return reinterpret_cast<uintptr_t>(addr) + reserve;
  }();
  return kFloor;
}

}  // namespace

bool StackRunningLow() {
  // The frame address is on the real stack even where sanitizers move
  // locals elsewhere.
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < StackFloor();
}

}  // namespace gotemplate
