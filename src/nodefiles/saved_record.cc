#include "nodefiles/saved_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/state_file.h"
#include "nodefiles/node_record_json.h"
#include "util/os_error.h"
#include "util/read_file.h"

namespace vq::nodefiles {

const Error errNoNodeRecord = Error::New("no saved node record");

Error SaveNodeRecord(const host::HostEnv& env, const WriteNodeFilesOpts& opts) {
  Result<std::string> text = NodeRecordToJson(opts);
  if (!text.ok()) {
    return text.error();
  }
  return files::WriteStateFile(env, kNodeRecordPath, *text);
}

Result<WriteNodeFilesOpts> LoadNodeRecord(const host::HostEnv& env) {
  const std::string path = env.Under(kNodeRecordPath);
  Result<std::string> text = ReadFile(path, kNodeRecordPath);
  if (!text.ok()) {
    // Told apart from a record that exists but cannot be read (permission denied).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      return Error::WrapText(text.error().Message(), errNoNodeRecord);
    }
    return text.error();
  }
  Result<WriteNodeFilesOpts> opts = NodeRecordFromJson(*text);
  if (!opts.ok()) {
    return Error::Wrap(std::string("invalid node record ") + std::string(kNodeRecordPath),
                       opts.error());
  }
  return opts;
}

}  // namespace vq::nodefiles
