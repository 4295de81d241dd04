#include "ctl/options.h"

#include <chrono>

#include "ctl/timeout.h"
#include "util/read_file.h"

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

Result<std::string> ReadPem(const std::string& path, const char* what) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    return Error::Wrap(std::string("cannot read the ") + what, text.error());
  }
  return text;
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& opts) {
  app.add_option("--address", opts.address, "daemon address HOST:PORT or unix://PATH")
      ->capture_default_str();
  app.add_option_function<std::string>(
         "--timeout", [&opts](const std::string& text) { opts.timeout_sec = *ParseTimeout(text); },
         "how long to wait for the answer: seconds, or a duration such as 500ms, 5s, 2m, 1h")
      ->type_name("DURATION")
      ->default_str("900")
      ->check(CLI::Validator(
          [](std::string& text) {
            Result<double> seconds = ParseTimeout(text);
            return seconds.ok() ? std::string() : seconds.error().Message();
          },
          ""));
  app.add_option("--ca", opts.ca_file, "CA certificate (PEM) of the server; switches to TLS");
  app.add_option("--cert", opts.cert_file, "client certificate (PEM), for mutual TLS");
  app.add_option("--key", opts.key_file, "private key (PEM) of the client certificate");
  app.add_flag("--json", opts.json, "print the answer as one JSON object");
}

Result<std::shared_ptr<grpc::Channel>> OpenChannel(const GlobalOptions& opts) {
  if (opts.ca_file.empty()) {
    if (!opts.cert_file.empty() || !opts.key_file.empty()) {
      return Error::New("--cert and --key need --ca");
    }
    return grpc::CreateChannel(opts.address, grpc::InsecureChannelCredentials());
  }
  if (opts.cert_file.empty() != opts.key_file.empty()) {
    return Error::New("--cert and --key go together");
  }
  grpc::SslCredentialsOptions ssl;
  Result<std::string> ca = ReadPem(opts.ca_file, "CA certificate");
  if (!ca.ok()) {
    return ca.error();
  }
  ssl.pem_root_certs = std::move(*ca);
  if (!opts.cert_file.empty()) {
    Result<std::string> cert = ReadPem(opts.cert_file, "client certificate");
    if (!cert.ok()) {
      return cert.error();
    }
    Result<std::string> key = ReadPem(opts.key_file, "client key");
    if (!key.ok()) {
      return key.error();
    }
    ssl.pem_cert_chain = std::move(*cert);
    ssl.pem_private_key = std::move(*key);
  }
  return grpc::CreateChannel(opts.address, grpc::SslCredentials(ssl));
}

void SetDeadline(grpc::ClientContext& ctx, const GlobalOptions& opts) {
  ctx.set_deadline(std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(opts.timeout_sec)));
}

std::string TransportFailure(const GlobalOptions& opts, const grpc::Status& status) {
  std::string text = "cannot call " + opts.address + ": " + StatusCodeName(status.error_code());
  if (!status.error_message().empty()) {
    text += ": " + status.error_message();
  }
  return text;
}

}  // namespace vq::ctl
