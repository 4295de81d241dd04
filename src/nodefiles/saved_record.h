// The node-file record of the last full write, kept on the node so that a later
// kubelet options update renders the kubelet files from the node's real settings
// (reservations, node identifier, node type, CA, token) rather than from the few
// fields that its task carries, and so that the client can render the node files
// again to compare them with the node's.
//
//   if (Error err = SaveNodeRecord(env, opts); !err.ok()) { ... }
//   Result<WriteNodeFilesOpts> saved = LoadNodeRecord(env);
//   if (!saved.ok() && saved.error().Is(errNoNodeRecord)) { ... }
//
// The record is JSON (node_record_json.h) in /var/lib/vq-node-adm/node-files.json:
// mode 0600 in a 0700 directory, since it holds the bootstrap token. It is replaced
// whole.
#pragma once

#include <string_view>

#include "host/host_env.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::nodefiles {

// In the daemon's state directory (files/state_dir.h).
inline constexpr std::string_view kNodeRecordPath = "/var/lib/vq-node-adm/node-files.json";

// What LoadNodeRecord's error answers `Is` for when the node has no record: no
// full write has saved one yet. Its text is the read error's.
extern const Error errNoNodeRecord;

// Writes the record, making the state directory (0700) when missing.
Error SaveNodeRecord(const host::HostEnv& env, const WriteNodeFilesOpts& opts);

// The saved record. Fails when there is none (errNoNodeRecord) or it cannot be
// read: not JSON, a field missing or of the wrong type.
Result<WriteNodeFilesOpts> LoadNodeRecord(const host::HostEnv& env);

}  // namespace vq::nodefiles
