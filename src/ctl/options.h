// The options that every command shares, and the connection they describe.
//
//   GlobalOptions opts;
//   AddGlobalOptions(app, opts);  // --address, --timeout, --ca, --cert, --key, --json, -o
//   Result<std::shared_ptr<grpc::Channel>> channel = OpenChannel(opts);
//   grpc::ClientContext ctx;
//   SetDeadline(ctx, opts, kTaskTimeoutSec);
//
// Without --ca the channel is plain text. With it the channel is TLS and the server
// must present a certificate that this CA signed; --cert and --key add the client's
// certificate for a server that wants one (mutual TLS).
#pragma once

#include <grpcpp/grpcpp.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace vq::ctl {

inline constexpr const char* kDefaultAddress = "127.0.0.1:50051";
// The time limits without --timeout: a health check answers at once or not at
// all; an install can take minutes.
inline constexpr double kHealthTimeoutSec = 10;
inline constexpr double kTaskTimeoutSec = 900;

struct GlobalOptions {
  std::string address = kDefaultAddress;
  std::optional<double> timeout_sec;  // --timeout, when given
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  bool json = false;   // --json, or -o json once FinishGlobalOptions ran
  std::string output;  // -o: "text", "json" or ""
};

// Adds the options; --address, --timeout and -o are checked as they are parsed
// (a usage error).
void AddGlobalOptions(CLI::App& app, GlobalOptions& opts);

// After the parse: -o json sets `json`; --json with -o text is a usage error.
Error FinishGlobalOptions(GlobalOptions& opts);

// Whether the command line named --address: the commands that read this machine
// refuse it.
bool AddressGiven(const CLI::App& app);

// The channel to the daemon. Fails when a certificate or key file cannot be read
// or does not hold what it should, or when --cert and --key are not given together
// or without --ca.
Result<std::shared_ptr<grpc::Channel>> OpenChannel(const GlobalOptions& opts);

// --timeout from now, or `default_sec` without it.
void SetDeadline(grpc::ClientContext& ctx, const GlobalOptions& opts, double default_sec);

}  // namespace vq::ctl
