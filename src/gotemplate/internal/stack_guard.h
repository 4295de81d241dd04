// A check that recursive parsing and execution make before going deeper:
// it reports when the calling thread's stack runs low, so that deeply
// nested templates fail with an error instead of overflowing the stack.
#pragma once

namespace gotemplate {

// True when less than a quarter of this thread's stack (at least 256 KiB)
// is left below the caller.
bool StackRunningLow();

}  // namespace gotemplate
