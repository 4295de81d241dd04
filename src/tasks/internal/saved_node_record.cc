#include "tasks/internal/saved_node_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/atomic_write.h"
#include "nodefiles/node_files.h"
#include "nodefiles/node_record_json.h"
#include "util/os_error.h"
#include "util/read_file.h"

namespace vq::tasks {

using nodefiles::WriteNodeFilesOpts;

Error SaveNodeRecord(const host::HostEnv& env, const WriteNodeFilesOpts& opts) {
  Result<std::string> text = nodefiles::NodeRecordToJson(opts);
  if (!text.ok()) {
    return text.error();
  }
  const std::string dir = env.Under(kNodeRecordDir);
  // Only this directory is made: its parent, /var/lib, belongs to the system.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return OsError("mkdir", kNodeRecordDir, errno);
  }
  return files::WriteFileAtomically(env, kNodeRecordPath, *text,
                                    {.perm = 0600, .force_perm = true});
}

Result<WriteNodeFilesOpts> LoadNodeRecord(const host::HostEnv& env) {
  Result<std::string> text = ReadFile(env.Under(kNodeRecordPath), kNodeRecordPath);
  if (!text.ok()) {
    return text.error();
  }
  Result<WriteNodeFilesOpts> opts = nodefiles::NodeRecordFromJson(*text);
  if (!opts.ok()) {
    return Error::Wrap(std::string("invalid node record ") + std::string(kNodeRecordPath),
                       opts.error());
  }
  return opts;
}

Error WriteNodeFilesAndSaveRecord(const log::Logger& log, const host::HostEnv& env,
                                  const nodefiles::WriteNodeFilesOpts& opts) {
  auto held = nodefiles::HoldNodeFiles();
  if (Error err = nodefiles::WriteNodeFiles(log, env, opts); !err.ok()) {
    return err;
  }
  if (Error err = SaveNodeRecord(env, opts); !err.ok()) {
    log.Error("failed to save node record", "error", err);
  }
  return {};
}

}  // namespace vq::tasks
