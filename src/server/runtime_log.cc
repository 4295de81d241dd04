#include "server/runtime_log.h"

#include <grpc/support/log.h>

#include <string>

namespace vq::server {
namespace {

// The runtime may log from any of its threads until the process exits, so the
// logger lives as long as the process.
log::Logger* runtime_log = nullptr;

void RuntimeLogSink(gpr_log_func_args* args) {
  if (runtime_log != nullptr) {
    runtime_log->Debug("grpc runtime", "detail", std::string(args->message));
  }
}

}  // namespace

void SendRuntimeLogTo(const log::Logger& log) {
  static log::Logger process_log;
  process_log = log;
  runtime_log = &process_log;
  gpr_set_log_function(RuntimeLogSink);
}

}  // namespace vq::server
