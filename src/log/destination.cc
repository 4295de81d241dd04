#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "log/logger_core.h"
#include "log/time_text.h"
#include "util/os_error.h"
#include "util/write_all.h"

namespace vq::log {
namespace {

// The two standard streams are shared by every logger of the process, so that
// their lines never interleave even across separately built loggers.
std::shared_ptr<Destination> StandardStream(int fd) {
  static const std::shared_ptr<Destination> kOut = [] {
    auto d = std::make_shared<Destination>();
    d->fd = STDOUT_FILENO;
    d->name = "/dev/stdout";
    return d;
  }();
  static const std::shared_ptr<Destination> kErr = [] {
    auto d = std::make_shared<Destination>();
    d->fd = STDERR_FILENO;
    d->name = "/dev/stderr";
    return d;
  }();
  return fd == STDOUT_FILENO ? kOut : kErr;
}

}  // namespace

Result<std::shared_ptr<Destination>> OpenDestination(const std::string& path) {
  if (path == "stdout") {
    return StandardStream(STDOUT_FILENO);
  }
  if (path == "stderr") {
    return StandardStream(STDERR_FILENO);
  }
  auto d = std::make_shared<Destination>();
  // Root's alone: the log names the node's callers, tasks and failures. A file
  // that exists keeps the mode it was given.
  d->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (d->fd < 0) {
    return OsError("open", path, errno);
  }
  d->name = path;
  d->owned = true;
  return d;
}

std::shared_ptr<Destination> SinkDestination(Sink sink) {
  auto d = std::make_shared<Destination>();
  d->sink = std::move(sink);
  d->name = "sink";
  return d;
}

Destination::~Destination() {
  if (owned && fd >= 0) {
    ::close(fd);
  }
}

int Destination::WriteAll(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu);
  // A sink has no way to report failure, so it counts as success.
  if (sink) {
    sink(data);
    return 0;
  }
  return vq::WriteAll(fd, data);
}

void Output::WriteEntry(std::string_view line, std::chrono::system_clock::time_point now) const {
  for (const auto& dest : entries) {
    const int err = dest->WriteAll(line);
    // A failure is reported but does not stop the loop, so the remaining destinations still get
    // the line.
    if (err == 0) {
      continue;
    }
    std::string report;
    AppendLocalTime(report, now);
    report.append(" write error: ");
    report.append(OsError("write", dest->name, err).Message());
    report.push_back('\n');
    for (const auto& e : errors) {
      // A failing error destination has nowhere left to report to.
      (void)e->WriteAll(report);
    }
  }
}

}  // namespace vq::log
