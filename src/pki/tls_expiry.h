// Warnings about the served certificates' end dates: a certificate of the
// certificate file or the client CA file that has expired, or expires within
// kExpiryWarningLead, is logged at warning level. An expired certificate does not
// stop the daemon: a node must keep running to be given a new one.
//
//   WarnOfExpiry(log, cfg.TLS, served->Current(), host.clock());
//   // warn "certificate expires soon" path=/etc/.../server.crt
//   //      not_after=2027-01-05T12:00:00.000Z subject=CN=node-1
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/config.h"
#include "log/logger.h"
#include "pki/tls_material.h"

namespace vq::pki {

inline constexpr std::chrono::hours kExpiryWarningLead{30 * 24};

struct CertificateExpiry {
  std::string path;     // the node's path of the file that holds it
  std::string subject;  // "CN=node-1,O=example" (RFC 2253)
  std::chrono::system_clock::time_point not_after;
  bool expired = false;  // else it expires within kExpiryWarningLead
};

// The certificates of `tls` that have expired at `now` or expire within
// kExpiryWarningLead of it: those of the certificate file, then those of the client
// CA file, each in file order. `tls` comes from CheckTLSFiles on `files`.
std::vector<CertificateExpiry> ExpiringCertificates(const config::TLSConfig& files,
                                                    const TLSMaterial& tls,
                                                    std::chrono::system_clock::time_point now);

// Logs each of ExpiringCertificates at warning level: "certificate has expired" or
// "certificate expires soon", with the fields path, not_after and subject.
void WarnOfExpiry(const log::Logger& log, const config::TLSConfig& files, const TLSMaterial& tls,
                  std::chrono::system_clock::time_point now);

}  // namespace vq::pki
