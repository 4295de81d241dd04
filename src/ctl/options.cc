#include "ctl/options.h"

#include <chrono>

#include "ctl/address.h"
#include "ctl/timeout.h"
#include "ctl/tls_files.h"

namespace vq::ctl {
namespace {

// A CLI11 check from a parser of ours: its error text is the usage error.
template <class Parse>
CLI::Validator Checked(Parse parse) {
  return CLI::Validator(
      [parse](std::string& text) {
        auto parsed = parse(text);
        return parsed.ok() ? std::string() : parsed.error().Message();
      },
      "");
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& opts) {
  app.add_option("--address", opts.address, "daemon address: " + std::string(kAddressForms))
      ->type_name("ADDRESS")
      ->capture_default_str()
      ->check(Checked(ParseAddress));
  app.add_option_function<std::string>(
         "--timeout", [&opts](const std::string& text) { opts.timeout_sec = *ParseTimeout(text); },
         "how long to wait for the answer: seconds, or a duration such as 500ms, 5s, 2m, 1h "
         "(default: 10s for health, 900s for a task)")
      ->type_name("DURATION")
      ->check(Checked(ParseTimeout));
  app.add_option("--ca", opts.ca_file, "CA certificate (PEM) of the server; switches to TLS")
      ->type_name("FILE");
  app.add_option("--cert", opts.cert_file, "client certificate (PEM), for mutual TLS")
      ->type_name("FILE");
  app.add_option("--key", opts.key_file, "private key (PEM) of the client certificate")
      ->type_name("FILE");
  app.add_flag("--json", opts.json, "print the answer as one JSON object (as -o json)");
  app.add_option("-o,--output", opts.output, "output format: text (the default) or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}));
}

Error FinishGlobalOptions(GlobalOptions& opts) {
  if (opts.json && opts.output == "text") {
    return Error::New("--json and -o text contradict each other");
  }
  opts.json = opts.json || opts.output == "json";
  return {};
}

bool AddressGiven(const CLI::App& app) { return app.get_option("--address")->count() > 0; }

Result<std::shared_ptr<grpc::Channel>> OpenChannel(const GlobalOptions& opts) {
  Result<std::string> target = ParseAddress(opts.address);
  if (!target.ok()) {
    return target.error();
  }
  if (opts.ca_file.empty()) {
    if (!opts.cert_file.empty() || !opts.key_file.empty()) {
      return Error::New("--cert and --key need --ca");
    }
    return grpc::CreateChannel(*target, grpc::InsecureChannelCredentials());
  }
  if (opts.cert_file.empty() != opts.key_file.empty()) {
    return Error::New("--cert and --key go together");
  }
  Result<grpc::SslCredentialsOptions> ssl = ReadClientTLS(
      {.ca_file = opts.ca_file, .cert_file = opts.cert_file, .key_file = opts.key_file});
  if (!ssl.ok()) {
    return ssl.error();
  }
  return grpc::CreateChannel(*target, grpc::SslCredentials(*ssl));
}

void SetDeadline(grpc::ClientContext& ctx, const GlobalOptions& opts, double default_sec) {
  ctx.set_deadline(std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(opts.timeout_sec.value_or(default_sec))));
}

}  // namespace vq::ctl
