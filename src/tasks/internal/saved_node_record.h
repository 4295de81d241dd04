// The node-file record of the last full write, kept on the node so that a later
// kubelet options update renders the kubelet files from the node's real settings
// (reservations, node identifier, node type, CA, token) rather than from the few
// fields that its task carries.
//
//   if (Error err = SaveNodeRecord(env.host, opts); !err.ok()) { ... }
//   Result<nodefiles::WriteNodeFilesOpts> saved = LoadNodeRecord(env.host);
//
// The record is JSON (nodefiles/node_record_json.h) in
// /var/lib/vq-node-adm/node-files.json: mode 0600 in a 0700 directory, since it
// holds the bootstrap token. It is replaced whole.
#pragma once

#include <string_view>

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::tasks {

inline constexpr std::string_view kNodeRecordDir = "/var/lib/vq-node-adm";
inline constexpr std::string_view kNodeRecordPath = "/var/lib/vq-node-adm/node-files.json";

// Writes the record, making its directory (0700) when missing.
Error SaveNodeRecord(const host::HostEnv& env, const nodefiles::WriteNodeFilesOpts& opts);

// WriteNodeFiles, then the record it wrote from, both under the node files' lock so
// that the saved record always describes the files on the node. Returns the
// writer's error; a failed save is logged ("failed to save node record") and
// leaves the answer as it is.
Error WriteNodeFilesAndSaveRecord(const log::Logger& log, const host::HostEnv& env,
                                  const nodefiles::WriteNodeFilesOpts& opts);

// The saved record. Fails when there is none or it cannot be read: not JSON, a
// field missing or of the wrong type.
Result<nodefiles::WriteNodeFilesOpts> LoadNodeRecord(const host::HostEnv& env);

}  // namespace vq::tasks
