#include "nodefiles/internal/containerd.h"

#include <sys/stat.h>

#include "files/dir.h"
#include "nodefiles/internal/template_path.h"
#include "nodefiles/internal/write_file.h"
#include "nodefiles/task_check.h"
#include "util/redact_url.h"
#include "util/shortened.h"
#include "version/kube_version.h"

namespace vq::nodefiles {

const Error ErrSelectingTemplate = Error::New("failed to select containerd config template");
const Error ErrWritingContainerdConfig = Error::New("failed to write containerd config");

namespace {

constexpr std::string_view kConfigPath = "/etc/containerd/config.toml";
constexpr std::string_view kHostsTemplate = "containerd-hosts.toml";
// The first minor version whose containerd reads registry mirrors from certs.d.
constexpr std::string_view kRegistryDirsSince = "1.31";

}  // namespace

std::optional<std::string_view> ContainerdTemplateName(nodegroups::NodegroupType type,
                                                       bool install_nvidia_device_plugin) {
  switch (type) {
    case nodegroups::STANDARD:
    case nodegroups::SGX:
    case nodegroups::DEDICATED:
      return "containerd-config.toml";
    case nodegroups::GPU:
    case nodegroups::DEDICATED_GPU:
      // The flag matters for the two GPU types only: STANDARD with the flag set still gets the
      // plain template, as does GPU without it.
      return install_nvidia_device_plugin ? "containerd-config-gpu.toml" : "containerd-config.toml";
    default:
      return std::nullopt;
  }
}

gotemplate::Value ContainerdConfigOpts(const WriteNodeFilesOpts& opts, bool registry_dirs_needed) {
  // A request without mirrors carries none at all: the template sees a nil map.
  gotemplate::Value mirrors =
      opts.ContainerdMirrors.empty()
          ? gotemplate::Value::NilStringMap()
          : gotemplate::Value::MakeStringMap(gotemplate::Value::StringMap(
                opts.ContainerdMirrors.begin(), opts.ContainerdMirrors.end()));
  // The keys are the names by which the template reaches these values, so renaming one means
  // changing the templates of the versions in use too.
  return gotemplate::Value::Record({
      {"Mirrors", std::move(mirrors)},
      {"RegistryDirsNeeded", gotemplate::Value(registry_dirs_needed)},
      {"RegistryDirs", gotemplate::Value(kRegistryDirs)},
  });
}

gotemplate::Value HostConfigOpts(const std::string& registry, const std::string& mirror) {
  return gotemplate::Value::Record({
      {"Registry", gotemplate::Value(registry)},
      {"Mirror", gotemplate::Value(mirror)},
  });
}

Error WriteContainerdConfig(const log::Logger& log, const host::HostEnv& env,
                            const WriteNodeFilesOpts& opts) {
  Result<std::string> minor = KubeMinor(opts.KubeVersion);
  if (!minor.ok()) {
    return minor.error();
  }
  // Chosen before the first write, so a node group type out of range leaves both config.toml and
  // certs.d as they were.
  std::optional<std::string_view> name =
      ContainerdTemplateName(opts.NodegroupType, opts.InstallNvidiaDevicePlugin);
  if (!name) {
    log.Error(ErrSelectingTemplate.Message());
    return ErrSelectingTemplate;
  }
  // One flag steers both halves: the template is told whether to refer to certs.d, and the host
  // files are written below under the same condition. For 1.30 it is false and certs.d is left
  // alone.
  const bool registry_dirs_needed = version::IsGreaterOrEqual(*minor, kRegistryDirsSince);

  Error err = WriteFile(
      log, env,
      File{.path_to_template = JoinCleaned({opts.TemplatesDir, *minor, WithTemplateSuffix(*name)}),
           .write_path = std::string(kConfigPath),
           .template_data = ContainerdConfigOpts(opts, registry_dirs_needed)},
      {.perm = 0644});
  // The host files are not attempted after a failure here, so certs.d keeps its earlier content.
  if (!err.ok()) {
    log.Error(ErrWritingContainerdConfig.Message(), err);
    return Error::Join(ErrWritingContainerdConfig, err);
  }

  if (registry_dirs_needed) {
    log.Info("write containerd hosts config file");
    if (err = WriteHostsConfig(log, env, opts); !err.ok()) {
      return Error::Wrap("failed to write hosts config", err);
    }
  }
  return {};
}

Error WriteHostsConfig(const log::Logger& log, const host::HostEnv& env,
                       const WriteNodeFilesOpts& opts) {
  Result<std::string> minor = KubeMinor(opts.KubeVersion);
  if (!minor.ok()) {
    return minor.error();
  }
  struct stat st {};
  if (::stat(env.Under(kRegistryDirs).c_str(), &st) == 0) {
    if (Error err = files::RemoveFilesInDir(env, kRegistryDirs); !err.ok()) {
      return Error::Wrap("failed to clean containerd registry dirs", err);
    }
  }

  const std::string template_path =
      JoinCleaned({opts.TemplatesDir, *minor, WithTemplateSuffix(kHostsTemplate)});
  for (const auto& [registry, mirror] : opts.ContainerdMirrors) {
    Error err = CheckRegistryName(registry);
    if (err.ok()) {
      const std::string dir = std::string(kRegistryDirs) + "/" + registry;
      // The directory's error goes up as it is, without a line of its own.
      if (err = files::CheckOrCreateDir(env, dir, 0755); !err.ok()) {
        return err;
      }
      err = WriteFile(log, env,
                      File{.path_to_template = template_path,
                           .write_path = dir + "/hosts.toml",
                           .template_data = HostConfigOpts(registry, mirror)},
                      {.perm = 0644});
    }
    if (!err.ok()) {
      const std::string text =
          "failed to write hosts for mirror " + Shortened(RedactUrlCredentials(mirror));
      log.Error(text, err);
      return Error::Wrap(text, err);
    }
  }
  return {};
}

}  // namespace vq::nodefiles
