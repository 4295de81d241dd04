#include "ctl/version.h"

namespace vq::ctl {

Result<std::optional<std::string>> InstalledVersion(const host::HostEnv& env,
                                                    std::string_view package) {
  // "ii 0.1.0-1": wanted "install", state "installed", no error flag.
  Result<std::string> shown = env.runner.ExecuteGetStdout(
      {"dpkg-query",
       {"--show", "--showformat=${db:Status-Abbrev}${Version}", std::string(package)}});
  if (!shown.ok()) {
    if (shown.error().Message().find("no packages found") != std::string::npos) {
      return std::optional<std::string>();
    }
    return Error::Wrap("dpkg-query", shown.error());
  }
  if (shown->size() < 4 || shown->substr(0, 3) != "ii ") {
    return std::optional<std::string>();
  }
  std::string version = shown->substr(3);
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) {
    version.pop_back();
  }
  return std::optional<std::string>(std::move(version));
}

std::string VersionText(std::string_view client_version,
                        const Result<std::optional<std::string>>& package) {
  std::string text = "vq-node-admctl " + std::string(client_version) + "\nvq-node-adm package";
  if (!package.ok()) {
    std::string cause = package.error().Message();
    while (cause.ends_with('\n')) {
      cause.pop_back();
    }
    text += ": unknown (" + cause + ")";
  } else if (!package->has_value()) {
    text += ": not installed";
  } else {
    text += " " + **package;
  }
  return text + "\n";
}

}  // namespace vq::ctl
