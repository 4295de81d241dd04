#include "nodefiles/task_check.h"

#include <cstdio>
#include <functional>
#include <initializer_list>

#include "util/control_character.h"
#include "util/ipv4.h"
#include "util/shortened.h"
#include "util/utf8.h"
#include "version/kube_version.h"

namespace vq::nodefiles {

const Error errEmptyMastersIPs = Error::New("kube master ips list is empty");
const Error errEmptyBootstrapToken = Error::New("kubelete bootstap token is empty");
const Error errCACertEmpty = Error::New("root CA cert is empty");
const Error errRegionEmpty = Error::New("cluster region value is empty");
const Error errZoneEmpty = Error::New("cluster availaiblity zone is empty");

namespace {

constexpr std::size_t kTaskIdBytes = 256;
constexpr std::size_t kTextBytes = 4096;
constexpr std::size_t kCACertBytes = std::size_t{64} * 1024;
constexpr std::size_t kMasterAddresses = 16;
constexpr std::size_t kFeatureGates = 256;
constexpr std::size_t kLabelValueBytes = 63;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

bool AllOf(std::string_view text, const std::function<bool(char)>& allowed) {
  for (char c : text) {
    if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

// In double quotes and cut, with quotes, backslashes and control bytes escaped so
// that the refusal stays one line. The rules that show a value run after the
// UTF-8 and control-character checks, so the rest is readable text.
std::string Quoted(std::string_view value) {
  const std::string cut = Shortened(value);
  std::string out = "\"";
  for (char c : cut) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// "task field NAME WHAT" for a fault of the field as a whole.
Error FieldError(std::string_view field, std::string_view what) {
  return Error::New("task field " + std::string(field) + " " + std::string(what));
}

// "task field NAME: WHAT" for one of its values.
Error ValueError(std::string_view field, std::string_view what) {
  return Error::New("task field " + std::string(field) + ": " + std::string(what));
}

Error FirstFailure(std::initializer_list<std::function<Error()>> checks) {
  for (const auto& check : checks) {
    if (Error err = check(); !err.ok()) {
      return err;
    }
  }
  return {};
}

Error CheckSize(std::string_view field, std::size_t size, std::size_t max_bytes) {
  if (size > max_bytes) {
    return FieldError(field, "is " + std::to_string(size) + " bytes long, more than " +
                                 std::to_string(max_bytes));
  }
  return {};
}

// Size, UTF-8 and control characters: what every text field must meet.
Error CheckText(std::string_view field, std::string_view text, std::size_t max_bytes = kTextBytes) {
  if (Error err = CheckSize(field, text.size(), max_bytes); !err.ok()) {
    return err;
  }
  if (!IsValidUtf8(text)) {
    return FieldError(field, "is not valid UTF-8");
  }
  if (HoldsControlCharacter(text)) {
    return FieldError(field, "holds a control character");
  }
  return {};
}

Error CheckCount(std::string_view field, std::size_t count, std::size_t max) {
  if (count > max) {
    return FieldError(
        field, "has " + std::to_string(count) + " entries, more than " + std::to_string(max));
  }
  return {};
}

// One text: what every text must meet, then `valid`; "task field NAME:
// \"VALUE\"WHAT" when that fails.
Error CheckValue(std::string_view field, std::string_view value, bool (*valid)(std::string_view),
                 std::string_view what) {
  if (Error err = CheckText(field, value); !err.ok()) {
    return err;
  }
  if (!valid(value)) {
    return ValueError(field, Quoted(value) + std::string(what));
  }
  return {};
}

// A Debian version's characters: apt gets "NAME=VERSION*", where any other
// character could never match or would be a pattern of its own.
bool IsPackageVersion(std::string_view version) {
  return AllOf(version, [](char c) {
    return IsAsciiAlnum(c) || c == '.' || c == '+' || c == '~' || c == ':' || c == '-';
  });
}

Error CheckPackageVersion(std::string_view field, std::string_view version) {
  return CheckValue(field, version, IsPackageVersion,
                    " is not a package version (letters, digits, '.', '+', '~', ':' and '-')");
}

Error CheckKubeVersion(std::string_view version) {
  if (Error err = CheckPackageVersion("kube_version", version); !err.ok()) {
    return err;
  }
  if (Result<std::string> minor = version::KubeVersionToMinor(version); !minor.ok()) {
    // The parse's text ends with its reason; the version holds no ": " by now.
    const std::string& text = minor.error().Message();
    return ValueError("kube_version", Quoted(version) + " is not a Kubernetes version: " +
                                          text.substr(text.rfind(": ") + 2));
  }
  return {};
}

// A repeated field: at most `max` entries, each a text that `valid` takes;
// "task field NAME: \"VALUE\"WHAT" for the first that it does not.
template <class Entries>
Error CheckEntries(std::string_view field, const Entries& entries, std::size_t max,
                   bool (*valid)(std::string_view), std::string_view what) {
  if (Error err = CheckCount(field, entries.size(), max); !err.ok()) {
    return err;
  }
  for (const auto& entry : entries) {
    if (Error err = CheckValue(field, entry, valid, what); !err.ok()) {
      return err;
    }
  }
  return {};
}

template <class Addresses>
Error CheckMasters(const Addresses& addresses) {
  return CheckEntries("kube_master_ips", addresses, kMasterAddresses, IsDottedIPv4,
                      " is not an IPv4 address in dotted-decimal form");
}

// Written into YAML as it is: only characters that neither YAML nor HTML
// escaping reads as anything but themselves. Never shown: it is a credential.
Error CheckToken(std::string_view token) {
  if (Error err = CheckText("kubelet_bootstrap_token", token); !err.ok()) {
    return err;
  }
  const bool ok = AllOf(token, [](char c) {
    return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == '~';
  });
  if (!ok) {
    return FieldError("kubelet_bootstrap_token",
                      "holds a character other than letters, digits, '.', '_', '-' and '~'");
  }
  return {};
}

// Region and zone become node labels; an empty one is the required-field
// check's matter.
bool IsLabelValueOrEmpty(std::string_view value) {
  return value.empty() ||
         (value.size() <= kLabelValueBytes && IsAsciiAlnum(value.front()) &&
          IsAsciiAlnum(value.back()) &&
          AllOf(value, [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; }));
}

Error CheckLabelValue(std::string_view field, std::string_view value) {
  return CheckValue(field, value, IsLabelValueOrEmpty,
                    " is not a label value (at most 63 letters, digits, '-', '_' and '.', "
                    "starting and ending with a letter or digit)");
}

bool IsGateName(std::string_view name) {
  return !name.empty() && IsAsciiLetter(name.front()) && AllOf(name, IsAsciiAlnum);
}

template <class Gates>
Error CheckFeatureGates(const Gates& gates) {
  return CheckEntries("feature_gates", gates, kFeatureGates, IsGateName,
                      " is not a feature gate name (a letter, then letters and digits)");
}

Error CheckNodegroupType(nodegroups::NodegroupType type) {
  if (!nodegroups::NodegroupType_IsValid(type)) {
    return ValueError("nodegroup_type",
                      std::to_string(static_cast<int>(type)) + " is not a node group type");
  }
  return {};
}

// Blanks, quotes and backslashes would end or escape the TOML strings that hold
// these texts; HTML escaping would rewrite the others.
bool TomlSafe(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case ' ':
      case '"':
      case '\'':
      case '\\':
      case '&':
      case '+':
      case '<':
      case '>':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool IsMirrorUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme)) {
      return url.size() > scheme.size() && TomlSafe(url);
    }
  }
  return false;
}

template <class Mirrors>
Error CheckMirrors(const Mirrors& mirrors) {
  constexpr std::string_view kField = "containerd_config.mirrors";
  for (const auto& [registry, mirror] : mirrors) {
    if (Error err = CheckText(kField, registry); !err.ok()) {
      return err;
    }
    if (Error err = CheckRegistryName(registry); !err.ok()) {
      return Error::Wrap("task field " + std::string(kField), err);
    }
    if (Error err = CheckText(kField, mirror); !err.ok()) {
      return err;
    }
    if (!IsMirrorUrl(mirror)) {
      return ValueError(kField, "the mirror of " + Quoted(registry) +
                                    " is not an http or https URL without blanks, quotes, "
                                    "backslashes, '&', '+', '<' and '>'");
    }
  }
  return {};
}

// The install and the package update carry the same fields.
template <class Task>
Error CheckNodeTask(const Task& task) {
  return FirstFailure({
      [&] { return CheckText("task_id", task.task_id(), kTaskIdBytes); },
      [&] { return CheckPackageVersion("containerd_version", task.containerd_version()); },
      [&] { return CheckPackageVersion("haproxy_version", task.haproxy_version()); },
      [&] { return CheckKubeVersion(task.kube_version()); },
      [&] { return CheckSize("root_ca_cert", task.root_ca_cert().size(), kCACertBytes); },
      [&] { return CheckMasters(task.kube_master_ips()); },
      [&] { return CheckToken(task.kubelet_bootstrap_token()); },
      [&] { return CheckLabelValue("region", task.region()); },
      [&] { return CheckLabelValue("availability_zone", task.availability_zone()); },
      [&] { return CheckFeatureGates(task.feature_gates()); },
      [&] { return CheckNodegroupType(task.nodegroup_type()); },
      [&] { return CheckMirrors(task.containerd_config().mirrors()); },
  });
}

}  // namespace

Error CheckRegistryName(std::string_view registry) {
  if (registry.empty() || registry == "." || registry == ".." ||
      registry.find('/') != std::string_view::npos ||
      registry.find('\0') != std::string_view::npos || !TomlSafe(registry)) {
    return Error::New("invalid registry name " + Quoted(registry));
  }
  return {};
}

Error CheckMasterAddresses(const std::vector<std::string>& addresses) {
  return CheckMasters(addresses);
}

Error CheckTask(const vqnodeadm::InstallNodeComponentsTask& task) {
  if (task.kube_master_ips().empty()) {
    return errEmptyMastersIPs;
  }
  if (task.kubelet_bootstrap_token().empty()) {
    return errEmptyBootstrapToken;
  }
  if (task.root_ca_cert().empty()) {
    return errCACertEmpty;
  }
  if (task.region().empty()) {
    return errRegionEmpty;
  }
  if (task.availability_zone().empty()) {
    return errZoneEmpty;
  }
  return CheckNodeTask(task);
}

Error CheckTask(const vqnodeadm::UpdatePackagesTask& task) { return CheckNodeTask(task); }

Error CheckTask(const vqnodeadm::UpdateKubeletOptionsTask& task) {
  return FirstFailure({
      [&] { return CheckText("task_id", task.task_id(), kTaskIdBytes); },
      [&] { return CheckKubeVersion(task.kube_version()); },
      [&] { return CheckLabelValue("region", task.region()); },
      [&] { return CheckLabelValue("availability_zone", task.availability_zone()); },
      [&] { return CheckFeatureGates(task.kubelet_options().feature_gates()); },
  });
}

}  // namespace vq::nodefiles
