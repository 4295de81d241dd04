// The cluster CA certificate of a task, accepted only with the expected subject
// common name and then stored as received.
//
//   Error err = pki::CheckAndWriteCert(env, {.FileName = "/etc/kubernetes/pki/ca.crt",
//                                           .Contents = task.root_ca_cert(),
//                                           .ExpectedCN = "kubernetes"});
//
// Only the first PEM block is read (its type label is ignored) and only the common
// name is checked: not the validity period, issuer, signature or CA flag.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "host/host_env.h"
#include "pki/certificate.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::pki {

struct CheckAndWriteCertOpts {
  std::string FileName{};    // the node's path of the certificate file
  std::string Contents{};    // PEM text as received
  std::string ExpectedCN{};  // compared byte for byte
};

// The certificate of the first well-formed PEM block. Fails with "unable to decode
// provided certificate" (no block) or "unable to parse provided certificate after
// decoding" (the block is no DER X.509 certificate).
Result<Certificate> DecodeCertPEM(std::string_view cert);

// The subject's common name as UTF-8; empty when it has none.
std::string SubjectCommonName(const X509& cert);

// Checks the first certificate of `Contents` and writes `Contents` unchanged to
// `FileName` (0644 when new; an existing file keeps mode and owner; replaced whole,
// never truncated). Fails with "error checking cert: CAUSE", "got invalid CN for
// FILE: wanted EXPECTED but got ACTUAL" (nothing written) or "error writing FILE
// certificate: CAUSE".
Error CheckAndWriteCert(const host::HostEnv& env, const CheckAndWriteCertOpts& opts);

}  // namespace vq::pki
