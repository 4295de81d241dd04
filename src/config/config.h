// The daemon's configuration: one YAML file read once at start-up, whose values the
// program hands down to the parts that use them; no library reads it on its own.
//
//   Result<config::AppConfig> cfg = config::LoadFromFile(path);
//   if (!cfg.ok()) { ... }
//
// Unknown keys are passed over and listed, for the daemon to warn of; a value of the
// wrong type, or an incomplete, mistyped or relative "server.tls" entry, is an error
// that names the key and its line; an empty file is an error of its own. After a
// successful load the package-manager counts and pauses that are zero or negative
// take their defaults, and an empty template directory becomes the default one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/result.h"

namespace vq::config {

struct LogConfig {
  std::string File;        // "file": log file path; empty means none
  bool UseStdout = false;  // "use_stdout"
  bool Debug = false;      // "debug"
};

struct NodeConfig {
  std::string TemplatesDir;  // "templates_dir"
};

// Transport security of the server; off while CertFile is empty. Paths are the
// node's absolute paths, read at start-up.
struct TLSConfig {
  std::string CertFile;      // "cert_file": server certificate (chain), PEM
  std::string KeyFile;       // "key_file": its private key, PEM, without a passphrase
  std::string ClientCAFile;  // "client_ca_file": set means mutual TLS against these CAs
  // "allowed_clients": the verified clients that may call tasks, each a subject CN,
  // a SAN DNS name or a SAN URI; empty lets every verified client call them.
  std::vector<std::string> AllowedClients = {};
};

struct ServerConfig {
  std::string IP;         // "ip"
  std::int64_t Port = 0;  // "port"
  std::string Protocol;   // "protocol", e.g. "tcp"
  // "unix_socket": a path where the daemon listens too, root's alone (mode 0600).
  // Set with none of ip, port and protocol, it is the only listener.
  std::string UnixSocket = {};
  TLSConfig TLS;  // "tls"
};

// False when the Unix socket is the only listener: set, with no ip, port or
// protocol beside it.
bool ListensOnTCP(const ServerConfig& server);

struct PackageMgrConfig {
  std::int64_t InstallAttempts = 0;         // "install_attempts"
  std::int64_t InstallTimeoutSec = 0;       // "install_timeout_sec"
  std::int64_t DistUpgradeAttempts = 0;     // "dist_upgrade_attempts"
  std::int64_t DistUpgradeIntervalSec = 0;  // "dist_upgrade_interval_sec"
  std::int64_t PackageUpdateAttempts = 0;   // "package_update_attempts"
  std::int64_t CommandTimeoutSec = 0;       // "command_timeout_sec": apt-get, apt-mark, dpkg
};

// The node exporter's textfile collector reads the daemon's task metrics from it.
struct MetricsConfig {
  std::string Textfile =
      "/var/lib/prometheus/node-exporter/vq_node_adm.prom";  // "textfile": "" turns it off
};

// A key of the file that the record does not know, such as a misspelled one.
struct UnknownKey {
  std::string path;  // "server.ipp"
  int line = 0;      // counted from 1
};

struct AppConfig {
  LogConfig Log;                // "log"
  NodeConfig Node;              // "node"
  ServerConfig Server;          // "server"
  PackageMgrConfig PackageMgr;  // "package_mgr"
  MetricsConfig Metrics;        // "metrics"
  // Not a key: what the reader passed over, in the file's order.
  std::vector<UnknownKey> unknown_keys;
};

inline constexpr std::int64_t kDefaultAptInstallAttempts = 3;
inline constexpr std::int64_t kDefaultAptInstallTimeoutSec = 5;
inline constexpr std::int64_t kDefaultAptDistUpgradeAttempts = 3;
inline constexpr std::int64_t kDefaultAptDistUpgradeIntervalSec = 5;
inline constexpr std::int64_t kDefaultAptUpdatePackageAttempts = 3;
inline constexpr std::int64_t kDefaultAptCommandTimeoutSec = 1800;
inline constexpr std::string_view kDefaultTemplatesDir = "/etc/vq-node-adm/templates";
// Where the daemon reads its configuration unless --config names another file; the
// client reads the same one to find the templates.
inline constexpr std::string_view kDefaultConfigPath = "/etc/vq-node-adm/vq-node-adm.yaml";

// "global configuration is not initialized": what the server answers when it is
// started without a configuration.
extern const Error errGlobalConfig;

// Decodes a YAML text and applies the defaults.
Result<AppConfig> LoadFromString(std::string_view text);

// Reads and decodes the file; on success writes "Config loaded from: PATH" to
// standard error, stamped with the local date and time. A file without content
// fails with "config file PATH is empty": the daemon would have nothing to serve on.
Result<AppConfig> LoadFromFile(const std::string& path);

}  // namespace vq::config
