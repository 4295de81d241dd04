/*
 * Copies a task message, the computed reservations and two caller-supplied strings into one
 * options record, without checking values or reporting errors. The template's body stays in this
 * source file, so the protobuf header is needed here and not by those who include from_task.h.
 */
#include "nodefiles/from_task.h"

#include "pkg/vqnodeadm/vq_node_adm.pb.h"

namespace vq::nodefiles {

template <class Task>
WriteNodeFilesOpts FromTask(const Task& task, const host::Resources& res,
                            const std::string& templates_dir, const std::string& node_uuid) {
  // An unset containerd_config reads as protobuf's default message, so its mirrors come out empty
  // rather than failing.
  const auto& mirrors = task.containerd_config().mirrors();
  return WriteNodeFilesOpts{
      .RootCACert = task.root_ca_cert(),
      .KubeMasterIPs = {task.kube_master_ips().begin(), task.kube_master_ips().end()},
      .KubeVersion = task.kube_version(),
      .KubeletBootstrapToken = task.kubelet_bootstrap_token(),
      .TemplatesDir = templates_dir,
      .Region = task.region(),
      .AvailabilityZone = task.availability_zone(),
      .FeatureGates = {task.feature_gates().begin(), task.feature_gates().end()},
      .NodegroupType = task.nodegroup_type(),
      .NodeUUID = node_uuid,
      .InstallNvidiaDevicePlugin = task.install_nvidia_device_plugin(),
      .ContainerdMirrors = {mirrors.begin(), mirrors.end()},
      .SystemMemReserve = res.SystemMem,
      .SystemCPUReserve = res.SystemCPU,
      .KubeMemReserve = res.KubeMem,
      .KubeCPUReserve = res.KubeCPU,
      .Preemptible = task.preemptible(),
  };
}

// Callers link against these two instantiations. A call with another message type would compile
// from the header but fail to link until it gets a line here.
template WriteNodeFilesOpts FromTask(const vqnodeadm::InstallNodeComponentsTask&,
                                     const host::Resources&, const std::string&,
                                     const std::string&);
template WriteNodeFilesOpts FromTask(const vqnodeadm::UpdatePackagesTask&, const host::Resources&,
                                     const std::string&, const std::string&);

}  // namespace vq::nodefiles
