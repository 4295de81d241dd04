// Checks of states that cannot happen unless the daemon itself is wrong.
//
//   VQ_CHECK(fd >= 0);
//   VQ_CHECK(ok(), "value of a failed Result: " + error_.Message());
//
// A failed check prints "<file>:<line>: check failed: <condition>" (and ": <what>"
// when given) on standard error and aborts. `what` is any text, built only when the
// check fails. Failures that outside input or the host can cause are errors
// (util/error.h), never checks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vq::internal {

[[noreturn]] inline void CheckFailed(const char* file, int line, const char* condition,
                                     std::string_view what = {}) {
  std::fprintf(stderr, "%s:%d: check failed: %s", file, line, condition);
  if (!what.empty()) {
    std::fprintf(stderr, ": %.*s", static_cast<int>(what.size()), what.data());
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vq::internal

#define VQ_CHECK(condition, ...)                                                              \
  do {                                                                                        \
    if (!(condition)) [[unlikely]] {                                                          \
      ::vq::internal::CheckFailed(__FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                         \
  } while (false)
