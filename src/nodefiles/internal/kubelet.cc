/*
 * Turns the node options into the kubelet's configuration, bootstrap kubeconfig and systemd unit.
 * The functions ending in Opts build the template data without touching the disk, and the two
 * writers pair that data with a template from the minor version's directory and a fixed target
 * path. TraitsOf feeds the configuration, the unit and the log line, so they agree on the node
 * group. The writers take no lock and expect the caller to hold it.
 */
#include "nodefiles/internal/kubelet.h"

#include <algorithm>

#include "nodefiles/internal/template_path.h"
#include "nodefiles/internal/unicode_lower.h"
#include "nodefiles/internal/write_file.h"
#include "util/base64.h"
#include "util/check.h"

namespace vq::nodefiles {
namespace {

constexpr std::string_view kClientCAFilePath = "/etc/kubernetes/pki/ca.crt";
constexpr std::string_view kKubeClusterDNS = "10.96.0.10";
// Used both as the target of the write and as ConfigPath in the unit, so the unit refers to the
// file written here. kBootstrapPath is shared in the same way.
constexpr std::string_view kConfigPath = "/etc/kubernetes/kubelet-config.conf";
constexpr std::string_view kBootstrapPath = "/etc/kubernetes/kubelet-bootstrap.conf";
// Only named in the unit; none of the writers here creates this file.
constexpr std::string_view kKubeconfigPath = "/etc/kubernetes/kubelet-kubeconfig.conf";
constexpr std::string_view kServicePath = "/etc/systemd/system/kubelet.service";

// An empty list of the request is Go's nil slice.
gotemplate::Value StringList(const std::vector<std::string>& items) {
  return items.empty() ? gotemplate::Value::NilStringList()
                       : gotemplate::Value::MakeStringList(items);
}

// With "/srv/tpl", minor "1.31" and "kubelet.service" this names kubelet.service.gotpl in
// /srv/tpl/1.31. A Kubernetes minor version therefore needs its own template directory.
std::string VersionedTemplate(const WriteNodeFilesOpts& opts, const std::string& minor,
                              std::string_view name) {
  return JoinPlain({opts.TemplatesDir, minor, WithTemplateSuffix(name)});
}

}  // namespace

// Types that set no flags keep the struct's defaults, so GPU and SGX count as cloud nodes and not
// as dedicated ones. There is no failure result: an unknown number gets the STANDARD traits,
// whereas ContainerdTemplateName returns nothing for it.
NodegroupTraits TraitsOf(nodegroups::NodegroupType type) {
  switch (type) {
    case nodegroups::GPU:
      return {.name = "GPU", .node_type = "gpu"};
    case nodegroups::SGX:
      return {.name = "SGX", .node_type = "sgx"};
    case nodegroups::DEDICATED:
      return {.name = "DEDICATED",
              .node_type = "dedicated",
              .dedicated_node = true,
              .cloud_node = false};
    case nodegroups::DEDICATED_GPU:
      return {.name = "DEDICATED_GPU",
              .node_type = "dedicated_gpu",
              .dedicated_node = true,
              .cloud_node = false};
    default:
      return {.name = "STANDARD", .node_type = "standard"};
  }
}

std::string FlattenFeatureGates(const std::vector<std::string>& feature_gates) {
  std::string out;
  for (std::size_t i = 0; i < feature_gates.size(); ++i) {
    // The comma goes before each gate but the first, so none trails at the end.
    if (i > 0) {
      out.push_back(',');
    }
    out.append(feature_gates[i]).append("=true");
  }
  return out;
}

// The gates go in as a list here, for the template to walk through, while the unit gets them as
// one joined string. The Boolean beside them lets a template leave out the section when there are
// none.
gotemplate::Value KubeletConfigOpts(const WriteNodeFilesOpts& opts) {
  using gotemplate::Value;
  return Value::Record({
      {"ClientCAFilePath", Value(kClientCAFilePath)},
      {"KubeClusterDNS", Value(kKubeClusterDNS)},
      {"EnableFeatureGates", Value(!opts.FeatureGates.empty())},
      {"FeatureGates", StringList(opts.FeatureGates)},
      {"DedicatedNode", Value(TraitsOf(opts.NodegroupType).dedicated_node)},
      {"NodeID", Value(opts.NodeUUID)},
      {"SystemMemReserve", Value(opts.SystemMemReserve)},
      {"SystemCPUReserve", Value(opts.SystemCPUReserve)},
      {"KubeMemReserve", Value(opts.KubeMemReserve)},
      {"KubeCPUReserve", Value(opts.KubeCPUReserve)},
      {"Preemptible", Value(opts.Preemptible)},
  });
}

gotemplate::Value KubeletBootstrapOpts(const WriteNodeFilesOpts& opts) {
  using gotemplate::Value;
  // The encoding covers the text byte for byte, line ends included: "CA\n" becomes "Q0EK". The
  // token goes in as received.
  return Value::Record({
      {"CACertEncodedData", Value(Base64Encode(opts.RootCACert))},
      {"KubeletBootstrapToken", Value(opts.KubeletBootstrapToken)},
  });
}

gotemplate::Value KubeletServiceOpts(const WriteNodeFilesOpts& opts) {
  using gotemplate::Value;
  // Each gate adds at least "=true", even an empty name, so this string is empty exactly when the
  // list is. EnableFeatureGates thus has the same value in the unit as in the configuration.
  const std::string gates = FlattenFeatureGates(opts.FeatureGates);
  const NodegroupTraits traits = TraitsOf(opts.NodegroupType);
  // Region and zone are lowercased for the unit alone, "EU-North" becoming "eu-north"; the options
  // keep their original spelling.
  return Value::Record({
      {"BootstrapPath", Value(kBootstrapPath)},
      {"KubeconfigPath", Value(kKubeconfigPath)},
      {"ConfigPath", Value(kConfigPath)},
      {"Region", Value(ToLowerUnicode(opts.Region))},
      {"AvailabilityZone", Value(ToLowerUnicode(opts.AvailabilityZone))},
      {"EnableFeatureGates", Value(!gates.empty())},
      {"FeatureGates", Value(gates)},
      {"NodeType", Value(traits.node_type)},
      {"CloudNode", Value(traits.cloud_node)},
  });
}

Error WriteKubeletConfigUnlocked(const log::Logger& log, const host::HostEnv& env,
                                 const WriteNodeFilesOpts& opts) {
  // Logged before the version is parsed, so the line appears even when the call then fails. A type
  // outside the enumeration shows as STANDARD.
  log.Info("nodegroup info",
           log::String("nodegroup_type", std::string(TraitsOf(opts.NodegroupType).name)));
  Result<std::string> minor = KubeMinor(opts.KubeVersion);
  if (!minor.ok()) {
    return minor.error();
  }

  Error err =
      WriteFile(log, env,
                File{.path_to_template = VersionedTemplate(opts, *minor, "kubelet-config.conf"),
                     .write_path = std::string(kConfigPath),
                     .template_data = KubeletConfigOpts(opts)},
                {.perm = 0644});
  // The bootstrap file is tried only after the configuration succeeded, and err carries the
  // failure of either to the one report below. If the second write fails, the new configuration
  // stays in place.
  if (err.ok()) {
    // Forced 0600: the token must not stay readable in a file that existed with
    // another mode.
    err = WriteFile(
        log, env,
        File{.path_to_template = VersionedTemplate(opts, *minor, "kubelet-bootstrap.conf"),
             .write_path = std::string(kBootstrapPath),
             .template_data = KubeletBootstrapOpts(opts)},
        {.perm = 0600, .force_perm = true});
  }
  if (!err.ok()) {
    constexpr std::string_view kFailed = "failed to write kubelet config";
    log.Error(kFailed, err);
    return Error::Wrap(kFailed, err);
  }
  return {};
}

Error WriteKubeletServiceUnlocked(const log::Logger& log, const host::HostEnv& env,
                                  const WriteNodeFilesOpts& opts) {
  // A version that cannot be parsed is returned as it is, with no log line or prefix from this
  // function.
  Result<std::string> minor = KubeMinor(opts.KubeVersion);
  if (!minor.ok()) {
    return minor.error();
  }
  // Without force_perm the mode is not imposed on a unit that already exists, unlike the bootstrap
  // file; the unit's data holds no token. This function does not ask systemd to reload, and
  // systemd keeps using the unit it has loaded until that happens.
  Error err = WriteFile(log, env,
                        File{.path_to_template = VersionedTemplate(opts, *minor, "kubelet.service"),
                             .write_path = std::string(kServicePath),
                             .template_data = KubeletServiceOpts(opts)},
                        {.perm = 0600});
  if (!err.ok()) {
    constexpr std::string_view kFailed = "failed to write kubelet service";
    log.Error(kFailed, err);
    return Error::Wrap(kFailed, err);
  }
  return {};
}

}  // namespace vq::nodefiles
