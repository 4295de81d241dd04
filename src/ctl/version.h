// `vq-node-admctl --version`: the client's own version and that of the daemon's
// package on this machine, as dpkg-query tells it (dpkg's own interface to its
// database; a machine without dpkg simply has no package to show).
//
//   VersionText("0.1.0", InstalledVersion(env, "vq-node-adm"));
//   // "vq-node-admctl 0.1.0\nvq-node-adm package 0.1.0-1\n"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host_env.h"
#include "util/result.h"

namespace vq::ctl {

// The version of `package` when dpkg lists it as installed, nothing when it
// lists it otherwise (removed, its configuration kept) or not at all; an error
// when dpkg-query fails otherwise.
Result<std::optional<std::string>> InstalledVersion(const host::HostEnv& env,
                                                    std::string_view package);

// The two lines: "vq-node-adm package VERSION", "vq-node-adm package: not
// installed", or "vq-node-adm package: unknown (CAUSE)".
std::string VersionText(std::string_view client_version,
                        const Result<std::optional<std::string>>& package);

}  // namespace vq::ctl
