#include <absl/synchronization/mutex.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/root_command.h"

int main(int argc, char** argv) {
  // Debian builds abseil without NDEBUG, which leaves its deadlock detection on:
  // every lock and unlock of the gRPC runtime's mutexes then keeps a graph of lock
  // order, about a tenth of the server's CPU per health check. A release build of
  // abseil has it off.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Each runtime thread that serves a call would otherwise take a malloc arena
  // of its own and keep its memory after a burst of calls. The daemon's calls are
  // short and its small blocks come from each thread's cache, so the main arena
  // alone serves: no second arena to touch, and no measurable cost per check.
  mallopt(M_ARENA_MAX, 1);
  int status = vq::app::Execute(argc, argv);
  // A forced stop leaves handler threads blocked in the runtime; ending the
  // process here, without running destructors, keeps them from holding the exit.
  std::fflush(nullptr);
  std::_Exit(status);
}
