// The node-file record of the last full write, kept on the node so that a later
// kubelet options update renders the kubelet files from the node's real settings
// (reservations, node identifier, node type, CA, token) rather than from the few
// fields that its task carries, and so that the client can render the node files
// again to compare them with the node's.
//
//   if (Error err = SaveNodeRecord(env, SavedNodeRecord::Of(opts)); !err.ok()) { ... }
//   Result<SavedNodeRecord> saved = LoadNodeRecord(env);
//   if (!saved.ok() && saved.error().Is(errNoNodeRecord)) { ... }
//   WriteNodeFilesOpts again = saved->WithTemplates(cfg.Node.TemplatesDir);
//
// The record is JSON (node_record_json.h) in /var/lib/vq-node-adm/node-files.json:
// mode 0600 in a 0700 directory, since it holds the bootstrap token. It is replaced
// whole.
#pragma once

#include <string>
#include <string_view>

#include "host/host_env.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::nodefiles {

// The node-file inputs of a full write without the template directory: that one
// comes from the configuration of whoever renders from the record, not from the
// daemon that saved it.
class SavedNodeRecord {
 public:
  SavedNodeRecord() = default;
  static SavedNodeRecord Of(WriteNodeFilesOpts opts);

  // Every input; TemplatesDir is empty.
  const WriteNodeFilesOpts& Inputs() const { return inputs_; }
  // The inputs to render the node files again from `templates_dir`.
  WriteNodeFilesOpts WithTemplates(std::string templates_dir) const;

 private:
  WriteNodeFilesOpts inputs_;
};

// In the daemon's state directory (files/state_file.h).
inline constexpr std::string_view kNodeRecordPath = "/var/lib/vq-node-adm/node-files.json";

// What LoadNodeRecord's error answers `Is` for when the node has no record: no
// full write has saved one yet. Its text is the read error's.
extern const Error errNoNodeRecord;

// Writes the record, making the state directory (0700) when missing.
Error SaveNodeRecord(const host::HostEnv& env, const SavedNodeRecord& record);

// The saved record. Fails when there is none (errNoNodeRecord) or it cannot be
// read: not JSON, a field missing or of the wrong type.
Result<SavedNodeRecord> LoadNodeRecord(const host::HostEnv& env);

}  // namespace vq::nodefiles
