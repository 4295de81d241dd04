// The rule of the saved node record (saved_record.h): the record describes the
// node's files. Every write that a task makes of the node files goes through one
// of these two, which hold the node files' lock from reading the record to saving
// it, so that no other task splits them:
//
//   if (Error err = WriteNodeFilesAndRecord(log, host, opts); !err.ok()) { ... }
//   if (auto failed = UpdateKubeletFiles(log, host, update)) {
//     log.Error(failed->step, "error", failed->cause);
//   }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::nodefiles {

// The full write: WriteNodeFiles, then the record it wrote from. Fails with the
// writer's error, or with "failed to save node record: CAUSE" once the files are
// written but the record is not: the next kubelet options update would then find
// no record of them.
Error WriteNodeFilesAndRecord(const log::Logger& log, const host::HostEnv& env,
                              const WriteNodeFilesOpts& opts);

// What a kubelet options update changes of the saved record; the rest (node
// identifier, node type, reservations, CA, token) stays as the record has it.
struct KubeletUpdate {
  std::string TemplatesDir{};  // the configured one, not the record's
  std::string KubeVersion{};
  std::string Region{};
  std::string AvailabilityZone{};
  std::vector<std::string> FeatureGates{};
  bool Preemptible = false;
};

inline constexpr const char* kFailedKubeletConfig = "failed to write kubelet config file";
inline constexpr const char* kFailedKubeletService = "failed to write kubelet service file";

// The step of a kubelet options update that failed (kFailedKubeletConfig or
// kFailedKubeletService) and why.
struct KubeletUpdateFailure {
  const char* step;
  Error cause;
};

// Merges `update` into the saved record, writes the kubelet configuration (with
// the bootstrap kubeconfig) and the unit from it, and saves the merged record. A
// node without a readable record is left as it is: nothing is written, and the
// failure is kFailedKubeletConfig with "the node has no saved record, the kubelet
// files are left as they are: CAUSE". A failed save of the merged record is logged
// ("failed to save node record") and fails nothing: the files and the record
// before it both describe the same node.
std::optional<KubeletUpdateFailure> UpdateKubeletFiles(const log::Logger& log,
                                                       const host::HostEnv& env,
                                                       const KubeletUpdate& update);

}  // namespace vq::nodefiles
