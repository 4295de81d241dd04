#include "ctl/version.h"

#include "util/read_file.h"

namespace vq::ctl {
namespace {

// The value of field `name` in one stanza, or "".
std::string_view Field(std::string_view stanza, std::string_view name) {
  while (!stanza.empty()) {
    const std::size_t end = stanza.find('\n');
    const std::string_view line = stanza.substr(0, end);
    stanza = end == std::string_view::npos ? std::string_view() : stanza.substr(end + 1);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (value.starts_with(' ')) {
        value.remove_prefix(1);
      }
      return value;
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> InstalledVersion(const host::HostEnv& env,
                                                    std::string_view package) {
  Result<std::string> status = ReadFile(env.Under(kDpkgStatusPath), kDpkgStatusPath);
  if (!status.ok()) {
    return status.error();
  }
  std::string_view rest = *status;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\n\n");
    const std::string_view stanza = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (Field(stanza, "Package") != package) {
      continue;
    }
    // "install ok installed"; "deinstall ok config-files" for one removed, not purged.
    if (Field(stanza, "Status").ends_with(" installed")) {
      return std::optional<std::string>(std::string(Field(stanza, "Version")));
    }
  }
  return std::optional<std::string>();
}

std::string VersionText(std::string_view client_version,
                        const Result<std::optional<std::string>>& package) {
  std::string text = "vq-node-admctl " + std::string(client_version) + "\nvq-node-adm package";
  if (!package.ok()) {
    text += ": unknown (" + package.error().Message() + ")";
  } else if (!package->has_value()) {
    text += ": not installed";
  } else {
    text += " " + **package;
  }
  return text + "\n";
}

}  // namespace vq::ctl
