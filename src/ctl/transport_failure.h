// A failed call as one line for the operator: which side refused and why, where
// the runtime tells it, in place of the runtime's own log lines.
//
//   QuietRuntimeLog();  // once, before the first channel
//   err << TransportFailure(opts, status) << '\n';
//   // "cannot call 10.0.0.5:50051: UNAVAILABLE: the server refused the connection:
//   //  it asks for a client certificate (give --cert and --key)"
#pragma once

#include <grpcpp/grpcpp.h>

#include <string>

#include "ctl/options.h"

namespace vq::ctl {

// Keeps gRPC's log lines off standard error; the last error among them is kept
// for TransportFailure, which knows some failures only from it.
void QuietRuntimeLog();

// "cannot call ADDRESS: CODE: WHY": WHY explains the TLS and connection failures
// that can be told apart (the server's certificate not verified by the CA of
// --ca or not for the host called, a server that closes the connection in the
// handshake: TLS without --ca, a client certificate asked for or not accepted),
// otherwise it is the runtime's message.
std::string TransportFailure(const GlobalOptions& opts, const grpc::Status& status);

}  // namespace vq::ctl
