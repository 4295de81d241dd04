// The client's TLS files, read and checked before a connection is tried: gRPC
// takes unreadable PEM text or a key of another certificate without a word and
// then fails every call with a runtime log line and "empty address list".
//
//   Result<grpc::SslCredentialsOptions> ssl = ReadClientTLS(opts);
//   // "--key client.key does not match the certificate of --cert client.crt"
#pragma once

#include <grpcpp/security/credentials.h>

#include <string>

#include "util/result.h"

namespace vq::ctl {

struct ClientTLSFiles {
  std::string ca_file;    // the server's CA certificates
  std::string cert_file;  // with key_file, or both empty
  std::string key_file;
};

// The files' texts: the CA file holds at least one PEM certificate, the
// certificate file one, and the key file an unencrypted PEM private key that
// belongs to it. Errors name the option and the file, never the content.
Result<grpc::SslCredentialsOptions> ReadClientTLS(const ClientTLSFiles& files);

}  // namespace vq::ctl
