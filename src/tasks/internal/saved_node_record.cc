/*
 * Writes the node files and then saves the options they came from, where only a failed write fails
 * the call.
 */
#include "tasks/internal/saved_node_record.h"

#include "nodefiles/node_files.h"
#include "nodefiles/saved_record.h"

namespace vq::tasks {

Error WriteNodeFilesAndSaveRecord(const log::Logger& log, const host::HostEnv& env,
                                  const nodefiles::WriteNodeFilesOpts& opts) {
  // Lives until the function returns, so no early return can leave the lock held.
  auto held = nodefiles::HoldNodeFiles();
  if (Error err = nodefiles::WriteNodeFiles(log, env, opts); !err.ok()) {
    return err;
  }
  if (Error err = nodefiles::SaveNodeRecord(env, opts); !err.ok()) {
    log.Error("failed to save node record", "error", err);
  }
  return {};
}

}  // namespace vq::tasks
