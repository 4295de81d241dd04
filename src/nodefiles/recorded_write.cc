#include "nodefiles/recorded_write.h"

#include "nodefiles/node_files.h"
#include "nodefiles/saved_record.h"

namespace vq::nodefiles {

Error WriteNodeFilesAndRecord(const log::Logger& log, const host::HostEnv& env,
                              const WriteNodeFilesOpts& opts) {
  auto held = HoldNodeFiles();
  if (Error err = WriteNodeFiles(log, env, opts); !err.ok()) {
    return err;
  }
  if (Error err = SaveNodeRecord(env, SavedNodeRecord::Of(opts)); !err.ok()) {
    return Error::Wrap("failed to save node record", err);
  }
  return {};
}

std::optional<KubeletUpdateFailure> UpdateKubeletFiles(const log::Logger& log,
                                                       const host::HostEnv& env,
                                                       const KubeletUpdate& update) {
  auto held = HoldNodeFiles();
  Result<SavedNodeRecord> saved = LoadNodeRecord(env);
  if (!saved.ok()) {
    // Rendered from the task alone, the files would lose the node's identity,
    // reservations and credentials.
    return KubeletUpdateFailure{
        kFailedKubeletConfig,
        Error::Wrap("the node has no saved record, the kubelet files are left as they are",
                    saved.error())};
  }
  WriteNodeFilesOpts opts = saved->WithTemplates(update.TemplatesDir);
  opts.KubeVersion = update.KubeVersion;
  opts.Region = update.Region;
  opts.AvailabilityZone = update.AvailabilityZone;
  opts.FeatureGates = update.FeatureGates;
  opts.Preemptible = update.Preemptible;

  if (Error err = WriteKubeletConfig(log, env, opts); !err.ok()) {
    return KubeletUpdateFailure{kFailedKubeletConfig, err};
  }
  if (Error err = WriteKubeletService(log, env, opts); !err.ok()) {
    return KubeletUpdateFailure{kFailedKubeletService, err};
  }
  if (Error err = SaveNodeRecord(env, SavedNodeRecord::Of(opts)); !err.ok()) {
    log.Error("failed to save node record", "error", err);
  }
  return std::nullopt;
}

}  // namespace vq::nodefiles
