/*
 * Builds the destination lists and rejects a log file whose directory can't be found, before
 * anything is opened. A path that already exists skips the directory check; otherwise DirOf cuts
 * off the last element, Clean tidies the rest, and that directory must pass stat.
 */
#include "log/internal/output_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/os_error.h"

namespace vq::log {
namespace {

// Lexical clean-up of a path: no repeated slashes, no "." elements, ".." resolved
// where it can be, no trailing slash; "." for an empty result.
std::string Clean(const std::string& path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The <= allows a round at the very end of the path, where the empty part is skipped.
  // "/a/./b/../c/" collects a and b, drops b, adds c and gives "/a/c".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) {
      j = path.size();
    }
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A ".." above the root is dropped, but a relative path keeps it: "../x" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out.push_back('/');
    }
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Keeping the slash makes "/c.log" yield "/"; an empty string would become ".".
  return Clean(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

Result<OutputPaths> OutputConfig(const std::string& file, bool use_stdout) {
  OutputPaths out;
  out.errors.push_back("stderr");
  if (use_stdout) {
    out.entries.push_back("stdout");
  }
  if (file.empty()) {
    return out;
  }
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    const std::string dir = DirOf(file);
    if (::stat(dir.c_str(), &st) != 0) {
      const Error cause = OsError("stat", dir, errno);
      return Error::WrapText("directory " + dir + " doesn't exist: " + cause.Message(), cause);
    }
  }
  out.entries.push_back(file);
  out.errors.push_back(file);
  return out;
}

}  // namespace vq::log
