#include "ctl/transport_failure.h"

#include <grpc/support/log.h>

#include <mutex>
#include <string_view>

namespace vq::ctl {
namespace {

const char* StatusCodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "CANCELLED";
    case grpc::StatusCode::UNKNOWN:
      return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND:
      return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PERMISSION_DENIED";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "UNAUTHENTICATED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED:
      return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL:
      return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE:
      return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS:
      return "DATA_LOSS";
    default:
      return "status";
  }
}

// The runtime logs from its own threads.
std::mutex runtime_log_mutex;
std::string last_runtime_error;

void KeepRuntimeError(gpr_log_func_args* args) {
  if (args->severity != GPR_LOG_SEVERITY_ERROR) {
    return;
  }
  const std::lock_guard<std::mutex> lock(runtime_log_mutex);
  last_runtime_error = args->message;
}

std::string LastRuntimeError() {
  const std::lock_guard<std::mutex> lock(runtime_log_mutex);
  return last_runtime_error;
}

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The reason in words, or "" when the runtime's text says nothing more definite.
std::string Explain(const GlobalOptions& opts, const std::string& message,
                    const std::string& runtime_error) {
  const bool tls = !opts.ca_file.empty();
  if (tls && (Holds(message, "is not in peer certificate") ||
              Holds(runtime_error, "is not in peer certificate"))) {
    return "the client refused the server's certificate: it is not for the host called (" +
           opts.address + ")";
  }
  if (tls && (Holds(message, "certificate verify failed") ||
              Holds(runtime_error, "certificate verify failed"))) {
    return "the client refused the server's certificate: not signed by the CA of --ca " +
           opts.ca_file + " (or expired)";
  }
  if (Holds(message, "Socket closed") || Holds(message, "Connection reset")) {
    if (!tls) {
      return "the server closed the connection: it may speak TLS only (give --ca)";
    }
    if (opts.cert_file.empty()) {
      return "the server refused the connection: it asks for a client certificate (give --cert "
             "and --key)";
    }
    return "the server refused the client certificate of --cert " + opts.cert_file +
           ": not signed by a CA that it trusts";
  }
  if (Holds(message, "Connection refused")) {
    return "nothing listens there (connection refused)";
  }
  if (opts.address.starts_with("unix:") && Holds(message, "No such file or directory")) {
    return "no socket there (no such file or directory)";
  }
  return "";
}

}  // namespace

void QuietRuntimeLog() {
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  gpr_set_log_function(KeepRuntimeError);
}

std::string TransportFailure(const GlobalOptions& opts, const grpc::Status& status) {
  std::string text = "cannot call " + opts.address + ": " + StatusCodeName(status.error_code());
  std::string why = Explain(opts, status.error_message(), LastRuntimeError());
  if (why.empty()) {
    why = status.error_message();
  }
  if (!why.empty()) {
    text += ": " + why;
  }
  return text;
}

}  // namespace vq::ctl
