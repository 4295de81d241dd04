// Where entries and the logger's own failure reports go.
//
// A destination is a file path or one of the names "stdout" and "stderr". Files
// are opened for appending and created with 0666 less the umask.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace vq::log {

struct OutputPaths {
  std::vector<std::string> entries;  // empty: entries are discarded
  std::vector<std::string> errors;   // for failed writes
};

// Entries go to standard output when `use_stdout`, then to `file` when it is not
// empty; failures to standard error, then to `file`. When `file` does not exist
// and neither does its directory: "directory <dir> doesn't exist: stat <dir>: ...".
Result<OutputPaths> OutputConfig(const std::string& file, bool use_stdout);

// The path without its last element, cleaned ("/a/b/c.log" -> "/a/b", "c.log" ->
// ".", "/c.log" -> "/").
std::string DirOf(const std::string& path);

}  // namespace vq::log
