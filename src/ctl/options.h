// The options that every command shares, and the connection they describe.
//
//   GlobalOptions opts;
//   AddGlobalOptions(app, opts);  // --address, --timeout, --ca, --cert, --key, --json
//   Result<std::shared_ptr<grpc::Channel>> channel = OpenChannel(opts);
//   grpc::ClientContext ctx;
//   SetDeadline(ctx, opts);
//
// Without --ca the channel is plain text. With it the channel is TLS and the server
// must present a certificate that this CA signed; --cert and --key add the client's
// certificate for a server that wants one (mutual TLS).
#pragma once

#include <grpcpp/grpcpp.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "util/result.h"

namespace vq::ctl {

struct GlobalOptions {
  std::string address = "unix:///run/vq-node-adm/control.sock";
  double timeout_sec = 900;  // an install can take minutes
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  bool json = false;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& opts);

// The channel to the daemon. Fails when a certificate or key file cannot be read,
// or when --cert and --key are not given together or without --ca.
Result<std::shared_ptr<grpc::Channel>> OpenChannel(const GlobalOptions& opts);

void SetDeadline(grpc::ClientContext& ctx, const GlobalOptions& opts);

// "cannot call ADDRESS: UNAVAILABLE: failed to connect to all addresses"
std::string TransportFailure(const GlobalOptions& opts, const grpc::Status& status);

}  // namespace vq::ctl
