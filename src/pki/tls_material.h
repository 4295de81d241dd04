// The server's TLS material: the certificate, key and client CA files of the
// "server.tls" section, read through the host's file tree and checked at start-up,
// so that a bad file stops the start instead of failing each handshake, and the
// material served, which a reload replaces (server/tls_credentials.h hands it to
// the runtime).
//
//   Result<std::optional<TLSMaterial>> tls = LoadTLSMaterial(cfg->Server.TLS, host);
//   if (!tls.ok()) { ... }  // "server.tls.key_file: /etc/.../server.key does not match ..."
//   auto served = std::make_shared<ServedTLS>(**tls);
//   served->Replace(*next);  // later: the next handshake takes the new material
//
// Error texts name the configuration key and the node's path, never the content of
// a file: the key file's text stays out of every message and log entry.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "host/host_env.h"
#include "util/result.h"

namespace vq::pki {

struct TLSMaterial {
  std::string cert_chain_pem;
  std::string private_key_pem;
  // Empty: no client certificate is asked for; otherwise every client must present
  // one that these CAs signed.
  std::string client_ca_pem;

  bool operator==(const TLSMaterial&) const = default;
};

// What the configured files hold at one moment: each file's text or the error
// that reading it gave. The client CA's is empty text while none is configured.
struct TLSFiles {
  Result<std::string> cert = std::string();
  Result<std::string> key = std::string();
  Result<std::string> client_ca = std::string();
};

// Reads the three files; no check of their content.
TLSFiles ReadTLSFiles(const config::TLSConfig& cfg, const host::HostEnv& host);

// True when both reads found the same texts, or failed with the same errors.
bool SameTLSFiles(const TLSFiles& a, const TLSFiles& b);

// The checks of LoadTLSMaterial, with the same errors in the same order, on texts
// already read; `cfg` names a certificate file.
Result<TLSMaterial> CheckTLSFiles(const config::TLSConfig& cfg, const TLSFiles& files);

// Nothing while no certificate file is configured (plain text). Otherwise the
// three files, checked: the certificate file holds certificates (the first is the
// server's), the key file an unencrypted private key that belongs to that first
// certificate, and the client CA file, when named, CA certificates. The validity
// period is not checked: a node whose certificate has expired must still start to
// be given a new one.
Result<std::optional<TLSMaterial>> LoadTLSMaterial(const config::TLSConfig& cfg,
                                                   const host::HostEnv& host);

// The checked material that the server hands to each new connection. Replacing it
// affects the handshakes after the replacement; connections already open keep the
// material they began with. Safe to use from any thread.
class ServedTLS {
 public:
  explicit ServedTLS(TLSMaterial initial);
  ServedTLS(const ServedTLS&) = delete;
  ServedTLS& operator=(const ServedTLS&) = delete;

  // Whether clients must present a certificate: fixed at the start, as the
  // configuration that decides it is.
  bool Mutual() const { return mutual_; }
  TLSMaterial Current() const;
  // `next` must come from CheckTLSFiles on the same configuration.
  void Replace(TLSMaterial next);
  // The material if it was replaced since the previous call; the first call always
  // returns it. For the one credentials object that serves it.
  std::optional<TLSMaterial> TakeReplaced();

 private:
  const bool mutual_;
  mutable std::mutex mu_;
  TLSMaterial current_;
  std::uint64_t version_ = 1;
  std::uint64_t taken_ = 0;
};

}  // namespace vq::pki
