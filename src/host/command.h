// Host programs as values, and the seam through which the daemon runs them.
//
// Every action on the host is one child process: a program name (looked up in PATH
// when it holds no slash) and its arguments, each passed on unchanged as one
// argument. Code that touches the host gets a `CommandRunner&` from its caller,
// usually inside the HostEnv (host_env.h); the daemon's is a ProcessRunner
// (process_runner.h), tests hand in a fake.
//
//   Command cmd{"systemctl", {"restart", "kubelet.service"}};
//   if (Error err = runner.Execute(cmd); !err.ok()) {
//     return Error::Wrap("failed to restart kubelet.service", err);
//   }
//
// A failure's message is the child's standard error text (a URL's credentials
// redacted), which may be empty; or, from the ProcessRunner, "PROGRAM: reason"
// for a program that could not start and "PROGRAM did not finish within N s" for
// one past its time limit. Test the error itself, never whether its text is empty.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"
#include "util/result.h"

namespace vq::host {

struct Command {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const Command&) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner();

  // Runs the command to completion; standard output is discarded. Fails unless the
  // program started and exited with status 0.
  virtual vq::Error Execute(const Command& cmd) = 0;

  // As Execute, and returns the complete standard output on success.
  virtual vq::Result<std::string> ExecuteGetStdout(const Command& cmd) = 0;
};

}  // namespace vq::host
