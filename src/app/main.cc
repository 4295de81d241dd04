#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/root_command.h"

int main(int argc, char** argv) {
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
