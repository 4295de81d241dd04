// The full write of the node files together with their saved record
// (nodefiles/saved_record.h).
//
//   if (Error err = WriteNodeFilesAndSaveRecord(log, env.host, opts); !err.ok()) { ... }
#pragma once

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::tasks {

// WriteNodeFiles, then the record it wrote from, both under the node files' lock so
// that the saved record always describes the files on the node. Returns the
// writer's error; a failed save is logged ("failed to save node record") and
// leaves the answer as it is.
Error WriteNodeFilesAndSaveRecord(const log::Logger& log, const host::HostEnv& env,
                                  const nodefiles::WriteNodeFilesOpts& opts);

}  // namespace vq::tasks
