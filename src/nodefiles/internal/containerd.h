// containerd's configuration: /etc/containerd/config.toml from the template that
// the node group type calls for, and from Kubernetes 1.31 on one registry host file
// per mirror, /etc/containerd/certs.d/REGISTRY/hosts.toml.
//
//   Error err = WriteContainerdConfig(log, env, opts);
//   if (err.Is(ErrSelectingTemplate)) { ... }  // a node group type out of range
//
// From 1.31 on, certs.d holds exactly the registries of the latest call: whatever
// it held before is removed first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gotemplate/value.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::nodefiles {

// "failed to select containerd config template": the node group type is none of
// the enumeration's. Returned as it is, unwrapped.
extern const Error ErrSelectingTemplate;
// "failed to write containerd config": the main file could not be rendered. The
// returned error answers Is for this and for the rendering's own error.
extern const Error ErrWritingContainerdConfig;

// The directory of the registry host files.
inline constexpr std::string_view kRegistryDirs = "/etc/containerd/certs.d";

// The main template's name without its suffix, or nothing for a node group type
// outside the enumeration.
std::optional<std::string_view> ContainerdTemplateName(nodegroups::NodegroupType type,
                                                       bool install_nvidia_device_plugin);

// The main template's root value: Mirrors, RegistryDirsNeeded, RegistryDirs.
gotemplate::Value ContainerdConfigOpts(const WriteNodeFilesOpts& opts, bool registry_dirs_needed);

// A host template's root value: Registry, Mirror.
gotemplate::Value HostConfigOpts(const std::string& registry, const std::string& mirror);

// Renders config.toml and, from 1.31 on, the registry host files. Fails with
// "unable to parse kube version :...", ErrSelectingTemplate, ErrWritingContainerdConfig
// joined with the cause, or "failed to write hosts config: ..." (config.toml is
// written by then).
Error WriteContainerdConfig(const log::Logger& log, const host::HostEnv& env,
                            const WriteNodeFilesOpts& opts);

// Empties certs.d when it exists and writes one REGISTRY/hosts.toml per mirror. A
// registry name must pass CheckRegistryName (task_check.h). Fails at the first mirror that cannot
// be written, with "failed to write hosts for mirror MIRROR: ...".
Error WriteHostsConfig(const log::Logger& log, const host::HostEnv& env,
                       const WriteNodeFilesOpts& opts);

}  // namespace vq::nodefiles
