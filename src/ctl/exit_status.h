// The client's exit statuses: a task's result code where the daemon answered, and
// the client's own failures apart from every result code. `diff` gives 1 and 2
// meanings of its own, as diff(1) does; its other failures, a bad command line
// included, are kExitFailed, so that 2 always means that there is no saved record.
#pragma once

#include <cstdint>

namespace vq::ctl {

inline constexpr int kExitDone = 0;       // result code 0; health SERVING; render done
inline constexpr int kExitCancelled = 1;  // result code 1
inline constexpr int kExitUsage = 2;      // bad command line, unreadable or malformed input
inline constexpr int kExitTransport = 3;  // the daemon cannot be reached, or the call failed
inline constexpr int kExitFailed = 13;    // result code 13 or any other; health not SERVING;
                                          // render or diff failed
inline constexpr int kExitDiffers = 1;    // diff: a node file differs from its rendering
inline constexpr int kExitNoRecord = 2;   // diff: the node has no saved node record

// preflight: a check failed.
inline constexpr int kExitPreflightFailed = 1;

// The exit status for a task's result code.
inline int ExitStatusForCode(std::uint32_t code) {
  switch (code) {
    case 0:
      return kExitDone;
    case 1:
      return kExitCancelled;
    default:
      return kExitFailed;
  }
}

}  // namespace vq::ctl
