/*
 * Gathers the options for a full write of the node files from the task, the computed reservations,
 * the loaded configuration and the host environment. Values are passed on as they come, with no
 * checks here.
 */
#include "tasks/node_record.h"

#include "config/config.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"

namespace vq::tasks {

std::string ConfiguredTemplatesDir() {
  // The local shared_ptr keeps this configuration alive until its directory has been copied into
  // the returned string.
  std::shared_ptr<const config::AppConfig> cfg = config::Config();
  return cfg ? cfg->Node.TemplatesDir : std::string();
}

template <class Task>
nodefiles::WriteNodeFilesOpts FullNodeRecord(const Task& task, const host::Resources& res,
                                             const host::HostEnv& env) {
  // A task without a containerd_config yields protobuf's default message, so the mirrors are then
  // simply empty.
  const auto& mirrors = task.containerd_config().mirrors();
  // Designated initializers must follow the declaration order of the struct, so a new field has to
  // go in at its matching place.
  return nodefiles::WriteNodeFilesOpts{
      .RootCACert = task.root_ca_cert(),
      .KubeMasterIPs = {task.kube_master_ips().begin(), task.kube_master_ips().end()},
      .KubeVersion = task.kube_version(),
      .KubeletBootstrapToken = task.kubelet_bootstrap_token(),
      .TemplatesDir = ConfiguredTemplatesDir(),
      .Region = task.region(),
      .AvailabilityZone = task.availability_zone(),
      .FeatureGates = {task.feature_gates().begin(), task.feature_gates().end()},
      .NodegroupType = task.nodegroup_type(),
      .NodeUUID = env.uuid(),
      .InstallNvidiaDevicePlugin = task.install_nvidia_device_plugin(),
      .ContainerdMirrors = {mirrors.begin(), mirrors.end()},
      .SystemMemReserve = res.SystemMem,
      .SystemCPUReserve = res.SystemCPU,
      .KubeMemReserve = res.KubeMem,
      .KubeCPUReserve = res.KubeCPU,
      .Preemptible = task.preemptible(),
  };
}

// Other source files see only the declaration, so each task type in use must be instantiated here.
template nodefiles::WriteNodeFilesOpts FullNodeRecord(const vqnodeadm::InstallNodeComponentsTask&,
                                                      const host::Resources&, const host::HostEnv&);
template nodefiles::WriteNodeFilesOpts FullNodeRecord(const vqnodeadm::UpdatePackagesTask&,
                                                      const host::Resources&, const host::HostEnv&);

}  // namespace vq::tasks
