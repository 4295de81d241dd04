// Stopping a running unattended upgrade before the package tools run, so that the
// two do not fight over the dpkg lock.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "packages/apt.h"
#include "util/os_error.h"
#include "util/read_file.h"

namespace vq::packages {
namespace {

constexpr std::string_view kPidFile = "/var/run/unattended-upgrades.pid";

// The process number in the pid file's content: a run of decimal digits between
// optional white space, naming a process (never 0, which kill reads as the whole
// process group, the daemon included). Empty when the content is anything else.
std::string PidFromContent(std::string_view content) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = content.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  content = content.substr(first, content.find_last_not_of(kSpace) - first + 1);
  constexpr std::int64_t kMaxPid = 0x7fffffff;
  std::int64_t pid = 0;
  for (char c : content) {
    if (c < '0' || c > '9') {
      return {};
    }
    pid = pid * 10 + (c - '0');
    if (pid > kMaxPid) {
      return {};
    }
  }
  return pid > 0 ? std::to_string(pid) : std::string();
}

}  // namespace

Error Apt::StopUnattendedUpgrade(const log::Logger& log) const {
  log.Info("check unattended-upgrades pid file exist");
  const std::string path = env.Under(kPidFile);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    log.Info("pid file does not exist, skipping next stages",
             log::NamedError(OsError("stat", path, errno)));
    return {};
  }
  log.Info("unattended-updates pid file exist, will stop it");

  Result<std::string> content = ReadFile(path);
  if (!content.ok()) {
    log.Debug("read_file", log::NamedError(content.error()));
    return content.error();
  }

  std::string out;
  Error err;
  std::string pid = PidFromContent(*content);
  if (pid.empty()) {
    err = Error::New("pid file " + path + " does not hold a process number");
  } else {
    // Only the validated number enters the shell line. tail --pid returns once the
    // upgrade has ended, however long it takes to stop.
    std::string line = "kill -TERM " + pid + " | tail --pid=" + pid + " -f /dev/null";
    Result<std::string> res = env.runner.ExecuteGetStdout({"sh", {"-c", std::move(line)}});
    if (res.ok()) {
      out = std::move(*res);
    } else {
      err = res.error();
    }
  }
  if (!err.ok()) {
    log.Warn("failed to run kill cmd", log::NamedError(err));
  }
  log.Debug("kill cmd stdout was", log::String("result", out));
  return err;
}

}  // namespace vq::packages
