#include "config/internal/yaml_decode.h"

#include <yaml-cpp/yaml.h>

#include <string>

namespace vq::config {
namespace {

// Line numbers in messages count from 1, as editors do.
std::string LineOf(const YAML::Node& node) { return std::to_string(node.Mark().line + 1); }

Error TypeError(const YAML::Node& node, std::string_view key, std::string_view want) {
  std::string shown = node.IsScalar()     ? "`" + node.Scalar() + "`"
                      : node.IsSequence() ? std::string("a sequence")
                                          : std::string("a mapping");
  return Error::New("yaml: line " + LineOf(node) + ": cannot unmarshal " + shown + " into " +
                    std::string(want) + " (key \"" + std::string(key) + "\")");
}

bool IsAbsent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// A quoted scalar is text, never a number or a boolean.
bool IsQuoted(const YAML::Node& node) { return node.Tag() == "!"; }

// Decoders for the three value kinds; each leaves `out` unchanged when the key is
// absent or null.
Error DecodeText(const YAML::Node& map, std::string_view section, const char* key,
                 std::string& out) {
  YAML::Node node = map[key];
  if (IsAbsent(node)) {
    return Error();
  }
  if (!node.IsScalar()) {
    return TypeError(node, std::string(section) + "." + key, "string");
  }
  out = node.Scalar();
  return Error();
}

Error DecodeBool(const YAML::Node& map, std::string_view section, const char* key, bool& out) {
  YAML::Node node = map[key];
  if (IsAbsent(node)) {
    return Error();
  }
  bool value = false;
  if (!node.IsScalar() || IsQuoted(node) || !YAML::convert<bool>::decode(node, value)) {
    return TypeError(node, std::string(section) + "." + key, "bool");
  }
  out = value;
  return Error();
}

Error DecodeInt(const YAML::Node& map, std::string_view section, const char* key,
                std::int64_t& out) {
  YAML::Node node = map[key];
  if (IsAbsent(node)) {
    return Error();
  }
  std::int64_t value = 0;
  if (!node.IsScalar() || IsQuoted(node) || !YAML::convert<std::int64_t>::decode(node, value)) {
    return TypeError(node, std::string(section) + "." + key, "int64");
  }
  out = value;
  return Error();
}

// A section that is present must be a mapping; an absent or null one stays zero.
// `shown` names it in the error when it is nested ("server.tls").
Result<YAML::Node> Section(const YAML::Node& parent, const char* key, std::string_view shown = {}) {
  YAML::Node node = parent[key];
  if (IsAbsent(node)) {
    return YAML::Node(YAML::NodeType::Map);
  }
  if (!node.IsMap()) {
    return TypeError(node, shown.empty() ? key : shown, "a mapping");
  }
  return node;
}

Error KeyError(const YAML::Node& node, const std::string& text) {
  return Error::New("yaml: line " + LineOf(node) + ": " + text);
}

// Transport security is either off (no certificate) or complete: a certificate
// needs its key, and a key or a client CA means nothing without a certificate.
// The paths are read on the node whatever the daemon's working directory.
Error CheckTLS(const YAML::Node& tls, const TLSConfig& cfg) {
  const struct {
    const char* key;
    const std::string& value;
  } keys[] = {
      {"cert_file", cfg.CertFile},
      {"key_file", cfg.KeyFile},
      {"client_ca_file", cfg.ClientCAFile},
  };
  for (const auto& k : keys) {
    if (!k.value.empty() && k.value.front() != '/') {
      return KeyError(tls[k.key], std::string("server.tls.") + k.key +
                                      " must be an absolute path, not \"" + k.value + "\"");
    }
  }
  if (cfg.CertFile.empty()) {
    for (const auto& k : keys) {
      if (!k.value.empty()) {
        return KeyError(tls[k.key], std::string("server.tls.") + k.key +
                                        " is set without server.tls.cert_file");
      }
    }
    return Error();
  }
  if (cfg.KeyFile.empty()) {
    return KeyError(tls["cert_file"], "server.tls.cert_file is set without server.tls.key_file");
  }
  return Error();
}

}  // namespace

Result<AppConfig> DecodeAppConfig(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error::New("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  AppConfig cfg;
  if (IsAbsent(root)) {
    return cfg;  // an empty document
  }
  if (!root.IsMap()) {
    return TypeError(root, "(document)", "a mapping");
  }

  Error err;
  auto section = [&](const char* key) -> YAML::Node {
    Result<YAML::Node> node = Section(root, key);
    if (!node.ok()) {
      if (err.ok()) {
        err = node.error();
      }
      return YAML::Node(YAML::NodeType::Map);
    }
    return *node;
  };
  auto keep = [&](Error e) {
    if (!e.ok() && err.ok()) {
      err = std::move(e);
    }
  };

  YAML::Node log = section("log");
  keep(DecodeText(log, "log", "file", cfg.Log.File));
  keep(DecodeBool(log, "log", "use_stdout", cfg.Log.UseStdout));
  keep(DecodeBool(log, "log", "debug", cfg.Log.Debug));

  YAML::Node node = section("node");
  keep(DecodeText(node, "node", "templates_dir", cfg.Node.TemplatesDir));

  YAML::Node server = section("server");
  keep(DecodeText(server, "server", "ip", cfg.Server.IP));
  keep(DecodeInt(server, "server", "port", cfg.Server.Port));
  keep(DecodeText(server, "server", "protocol", cfg.Server.Protocol));
  if (Result<YAML::Node> tls = Section(server, "tls", "server.tls"); !tls.ok()) {
    keep(tls.error());
  } else {
    TLSConfig& t = cfg.Server.TLS;
    Error tls_err;
    for (auto [key, out] : {std::pair{"cert_file", &t.CertFile}, std::pair{"key_file", &t.KeyFile},
                            std::pair{"client_ca_file", &t.ClientCAFile}}) {
      if (Error e = DecodeText(*tls, "server.tls", key, *out); !e.ok() && tls_err.ok()) {
        tls_err = std::move(e);
      }
    }
    keep(tls_err.ok() ? CheckTLS(*tls, t) : tls_err);
  }

  YAML::Node pm = section("package_mgr");
  PackageMgrConfig& p = cfg.PackageMgr;
  keep(DecodeInt(pm, "package_mgr", "install_attempts", p.InstallAttempts));
  keep(DecodeInt(pm, "package_mgr", "install_timeout_sec", p.InstallTimeoutSec));
  keep(DecodeInt(pm, "package_mgr", "dist_upgrade_attempts", p.DistUpgradeAttempts));
  keep(DecodeInt(pm, "package_mgr", "dist_upgrade_interval_sec", p.DistUpgradeIntervalSec));
  keep(DecodeInt(pm, "package_mgr", "package_update_attempts", p.PackageUpdateAttempts));
  keep(DecodeInt(pm, "package_mgr", "command_timeout_sec", p.CommandTimeoutSec));

  YAML::Node metrics = section("metrics");
  keep(DecodeText(metrics, "metrics", "textfile", cfg.Metrics.Textfile));

  if (!err.ok()) {
    return err;
  }
  return cfg;
}

}  // namespace vq::config
