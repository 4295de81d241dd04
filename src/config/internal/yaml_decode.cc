#include "config/internal/yaml_decode.h"

#include <yaml-cpp/yaml.h>

#include <set>
#include <string>
#include <vector>

namespace vq::config {
namespace {

// The dotted paths of every key the decoder asks for ("server.tls.cert_file"):
// whatever else the file holds is unknown to the record.
using Known = std::set<std::string, std::less<>>;

std::string PathOf(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key) : std::string(section) + "." + std::string(key);
}

// Line numbers in messages count from 1, as editors do.
std::string LineOf(const YAML::Node& node) { return std::to_string(node.Mark().line + 1); }

Error TypeError(const YAML::Node& node, std::string_view key, std::string_view want) {
  std::string shown = node.IsScalar()     ? "`" + node.Scalar() + "`"
                      : node.IsSequence() ? std::string("a sequence")
                                          : std::string("a mapping");
  return Error::New("yaml: line " + LineOf(node) + ": cannot unmarshal " + shown + " into " +
                    std::string(want) + " (key \"" + std::string(key) + "\")");
}

// IsDefined must come first: looking up a missing key in a const node yields an invalid node, and
// asking that for its type throws.
bool IsAbsent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// A quoted scalar is text, never a number or a boolean.
bool IsQuoted(const YAML::Node& node) { return node.Tag() == "!"; }

// Decoders for the three value kinds; each leaves `out` unchanged when the key is
// absent or null.
Error DecodeText(Known& known, const YAML::Node& map, std::string_view section, const char* key,
                 std::string& out) {
  known.insert(PathOf(section, key));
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

Error DecodeBool(Known& known, const YAML::Node& map, std::string_view section, const char* key,
                 bool& out) {
  known.insert(PathOf(section, key));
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

Error DecodeInt(Known& known, const YAML::Node& map, std::string_view section, const char* key,
                std::int64_t& out) {
  known.insert(PathOf(section, key));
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

// A sequence of texts; a single text is a list of one.
Error DecodeTextList(Known& known, const YAML::Node& map, std::string_view section, const char* key,
                     std::vector<std::string>& out) {
  known.insert(PathOf(section, key));
  YAML::Node node = map[key];
  if (IsAbsent(node)) {
    return Error();
  }
  if (node.IsScalar()) {
    out = {node.Scalar()};
    return Error();
  }
  if (!node.IsSequence()) {
    return TypeError(node, std::string(section) + "." + key, "[]string");
  }
  for (const YAML::Node& item : node) {
    if (!item.IsScalar() || item.Scalar().empty()) {
      return TypeError(item, std::string(section) + "." + key, "a non-empty string");
    }
    out.push_back(item.Scalar());
  }
  return Error();
}

// A section that is present must be a mapping; an absent or null one stays zero.
// `shown` names it in the error when it is nested ("server.tls").
Result<YAML::Node> Section(Known& known, const YAML::Node& parent, const char* key,
                           std::string_view shown = {}) {
  known.insert(shown.empty() ? std::string(key) : std::string(shown));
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

// The first key of `map` (the section at `section`) that the decoder did not ask
// for, or an undefined node.
YAML::Node FirstUnknownKey(const Known& known, const YAML::Node& map, std::string_view section) {
  for (const auto& entry : map) {
    if (!entry.first.IsScalar() || !known.contains(PathOf(section, entry.first.Scalar()))) {
      return entry.first;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

std::string KeyText(const YAML::Node& key) {
  return key.IsScalar() ? key.Scalar() : std::string("(a complex key)");
}

// Every key under `map` that the decoder did not ask for, in the file's order; the
// sections it asked for are walked into.
void CollectUnknownKeys(const Known& known, const YAML::Node& map, std::string_view section,
                        std::vector<UnknownKey>& out) {
  for (const auto& entry : map) {
    const std::string path = PathOf(section, KeyText(entry.first));
    if (!entry.first.IsScalar() || !known.contains(path)) {
      out.push_back({.path = path, .line = entry.first.Mark().line + 1});
    } else if (entry.second.IsMap()) {
      CollectUnknownKeys(known, entry.second, path, out);
    }
  }
}

// Transport security is either off (no certificate) or complete: a certificate
// needs its key, and a key or a client CA means nothing without a certificate. A
// section that holds only keys of other names is a mistyped one, never plain text.
// The paths are read on the node whatever the daemon's working directory.
Error CheckTLS(const Known& known, const YAML::Node& tls, const TLSConfig& cfg) {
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
    if (!cfg.AllowedClients.empty()) {
      return KeyError(tls["allowed_clients"],
                      "server.tls.allowed_clients is set without server.tls.cert_file");
    }
    if (YAML::Node other = FirstUnknownKey(known, tls, "server.tls"); other.IsDefined()) {
      return KeyError(
          other,
          "server.tls has neither cert_file nor key_file, only the unknown key " + KeyText(other));
    }
    return Error();
  }
  if (cfg.KeyFile.empty()) {
    return KeyError(tls["cert_file"], "server.tls.cert_file is set without server.tls.key_file");
  }
  // Only a verified certificate names its client.
  if (!cfg.AllowedClients.empty() && cfg.ClientCAFile.empty()) {
    return KeyError(tls["allowed_clients"],
                    "server.tls.allowed_clients is set without server.tls.client_ca_file");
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

  Known known;
  Error err;
  auto section = [&](const char* key) -> YAML::Node {
    Result<YAML::Node> node = Section(known, root, key);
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
  keep(DecodeText(known, log, "log", "file", cfg.Log.File));
  keep(DecodeBool(known, log, "log", "use_stdout", cfg.Log.UseStdout));
  keep(DecodeBool(known, log, "log", "debug", cfg.Log.Debug));

  YAML::Node node = section("node");
  keep(DecodeText(known, node, "node", "templates_dir", cfg.Node.TemplatesDir));

  YAML::Node server = section("server");
  keep(DecodeText(known, server, "server", "ip", cfg.Server.IP));
  keep(DecodeInt(known, server, "server", "port", cfg.Server.Port));
  keep(DecodeText(known, server, "server", "protocol", cfg.Server.Protocol));
  keep(DecodeText(known, server, "server", "unix_socket", cfg.Server.UnixSocket));
  if (const std::string& sock = cfg.Server.UnixSocket; !sock.empty() && sock.front() != '/') {
    keep(KeyError(server["unix_socket"],
                  "server.unix_socket must be an absolute path, not \"" + sock + "\""));
  }
  if (Result<YAML::Node> tls = Section(known, server, "tls", "server.tls"); !tls.ok()) {
    keep(tls.error());
  } else {
    TLSConfig& t = cfg.Server.TLS;
    Error tls_err;
    for (auto [key, out] : {std::pair{"cert_file", &t.CertFile}, std::pair{"key_file", &t.KeyFile},
                            std::pair{"client_ca_file", &t.ClientCAFile}}) {
      if (Error e = DecodeText(known, *tls, "server.tls", key, *out); !e.ok() && tls_err.ok()) {
        tls_err = std::move(e);
      }
    }
    if (Error e = DecodeTextList(known, *tls, "server.tls", "allowed_clients", t.AllowedClients);
        !e.ok() && tls_err.ok()) {
      tls_err = std::move(e);
    }
    keep(tls_err.ok() ? CheckTLS(known, *tls, t) : tls_err);
  }

  YAML::Node pm = section("package_mgr");
  PackageMgrConfig& p = cfg.PackageMgr;
  keep(DecodeInt(known, pm, "package_mgr", "install_attempts", p.InstallAttempts));
  keep(DecodeInt(known, pm, "package_mgr", "install_timeout_sec", p.InstallTimeoutSec));
  keep(DecodeInt(known, pm, "package_mgr", "dist_upgrade_attempts", p.DistUpgradeAttempts));
  keep(DecodeInt(known, pm, "package_mgr", "dist_upgrade_interval_sec", p.DistUpgradeIntervalSec));
  keep(DecodeInt(known, pm, "package_mgr", "package_update_attempts", p.PackageUpdateAttempts));
  keep(DecodeInt(known, pm, "package_mgr", "command_timeout_sec", p.CommandTimeoutSec));

  YAML::Node metrics = section("metrics");
  keep(DecodeText(known, metrics, "metrics", "textfile", cfg.Metrics.Textfile));

  if (!err.ok()) {
    return err;
  }
  CollectUnknownKeys(known, root, "", cfg.unknown_keys);
  return cfg;
}

bool IsEmptyDocument(std::string_view text) {
  try {
    return IsAbsent(YAML::Load(std::string(text)));
  } catch (const YAML::Exception&) {
    return false;  // not YAML at all: the decoder says why
  }
}

}  // namespace vq::config
