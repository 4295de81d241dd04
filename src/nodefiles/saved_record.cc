#include "nodefiles/saved_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/state_file.h"
#include "nodefiles/node_record_json.h"
#include "util/read_file.h"

namespace vq::nodefiles {

const Error errNoNodeRecord = Error::New("no saved node record");

SavedNodeRecord SavedNodeRecord::Of(WriteNodeFilesOpts opts) {
  SavedNodeRecord record;
  record.inputs_ = std::move(opts);
  record.inputs_.TemplatesDir.clear();
  return record;
}

WriteNodeFilesOpts SavedNodeRecord::WithTemplates(std::string templates_dir) const {
  WriteNodeFilesOpts opts = inputs_;
  opts.TemplatesDir = std::move(templates_dir);
  return opts;
}

Error SaveNodeRecord(const host::HostEnv& env, const SavedNodeRecord& record) {
  Result<std::string> text = NodeRecordToJson(record.Inputs());
  if (!text.ok()) {
    return text.error();
  }
  return files::WriteStateFile(env, kNodeRecordPath, *text);
}

Result<SavedNodeRecord> LoadNodeRecord(const host::HostEnv& env) {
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
  return SavedNodeRecord::Of(std::move(*opts));
}

}  // namespace vq::nodefiles
