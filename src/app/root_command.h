// The program's single command: parses the command line, loads the configuration,
// builds the logger and runs the server until it is told to stop.
#pragma once

namespace vq::app {

// Runs the command on the process arguments and returns the exit status. After a
// stop for a new version of the program it executes that version in this process
// with the same arguments, and returns 75 only when that fails (see the service
// unit). Help
// output and command-line errors are printed here; failures after the command
// line end the process through ExitWithErr or a fatal log entry.
int Execute(int argc, char** argv);

}  // namespace vq::app
