#include <cstdio>
#include <cstdlib>

#include "app/root_command.h"

int main(int argc, char** argv) {
  int status = vq::app::Execute(argc, argv);
  // A forced stop leaves handler threads blocked in the runtime; ending the
  // process here, without running destructors, keeps them from holding the exit.
  std::fflush(nullptr);
  std::_Exit(status);
}
