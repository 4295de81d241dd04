/*
 * Builds loggers and turns each admitted call into one JSON line. NewLogger opens the destinations
 * into an Output, which every derived logger shares, while each logger's Core adds its own
 * pre-encoded context. A level method first asks Check, which consults the level and then the
 * sampler, and calls Write only on success, so refused entries cost no field conversion. Write
 * assembles the line in a per-thread buffer and hands it to the Output. ExitFatal ends the process
 * whether or not an entry was written.
 */
#include "log/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "log/internal/json_text.h"
#include "log/logger_core.h"
#include "log/time_text.h"

namespace vq::log {
namespace {

// "<dir>/<file>:<line>" of the calling code: the source path's last directory and
// the file name.
void AppendCaller(std::string& out, const SourceLocation& where) {
  std::string_view file = where.file;
  const std::size_t slash = file.rfind('/');
  // With "/src/tasks/reboot.cc" the second search finds the slash before "tasks", leaving
  // "tasks/reboot.cc". A path with fewer than two slashes stays whole, and slash > 0 keeps slash -
  // 1 from wrapping around.
  if (slash != std::string_view::npos && slash > 0) {
    const std::size_t prev = file.rfind('/', slash - 1);
    if (prev != std::string_view::npos) {
      file.remove_prefix(prev + 1);
    }
  }
  // The quotes are added by hand because the path and the line number share one JSON string.
  out.push_back('"');
  AppendJsonEscaped(out, file);
  out.push_back(':');
  AppendInt(out, where.line);
  out.push_back('"');
}

std::int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Appends `d` unless the list already holds that stream: standard output named
// twice (the switch and the path "stdout") still gets each entry once.
void AddOnce(std::vector<std::shared_ptr<Destination>>& list, std::shared_ptr<Destination> d) {
  for (const auto& have : list) {
    // Compares pointers, not names, so it relies on OpenDestination returning the same object for
    // a standard stream each time.
    if (have == d) {
      return;
    }
  }
  list.push_back(std::move(d));
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "info";
}

Result<Logger> NewLogger(const LoggerOptions& options) {
  auto out = std::make_shared<Output>();
  out->level = options.level;
  out->clock = options.clock;
  // A path named in both lists shares one stream and so one write lock.
  std::map<std::string, std::shared_ptr<Destination>> opened;
  auto get = [&](const std::string& path) -> Result<std::shared_ptr<Destination>> {
    auto it = opened.find(path);
    if (it != opened.end()) {
      return it->second;
    }
    Result<std::shared_ptr<Destination>> d = OpenDestination(path);
    // Only successes are remembered. A failure makes NewLogger return, and the shared pointers
    // then release whatever was opened so far.
    if (d.ok()) {
      opened.emplace(path, *d);
    }
    return d;
  };
  for (const std::string& path : options.paths.entries) {
    Result<std::shared_ptr<Destination>> d = get(path);
    if (!d.ok()) {
      return d.error();
    }
    AddOnce(out->entries, *d);
  }
  // The sink joins the entry list only, so it receives no failure reports.
  if (options.sink) {
    out->entries.push_back(SinkDestination(options.sink));
  }
  for (const std::string& path : options.paths.errors) {
    Result<std::shared_ptr<Destination>> d = get(path);
    if (!d.ok()) {
      return d.error();
    }
    AddOnce(out->errors, *d);
  }
  auto core = std::make_shared<Logger::Core>();
  core->out = std::move(out);
  return Logger(std::shared_ptr<const Logger::Core>(std::move(core)));
}

Result<Logger> InitLogger(const std::string& file, bool use_stdout, bool debug, Sink sink) {
  Result<OutputPaths> paths = OutputConfig(file, use_stdout);
  if (!paths.ok()) {
    return paths.error();
  }
  // The clock stays empty here, which makes Output::Now read the system clock.
  LoggerOptions options;
  options.level = debug ? Level::kDebug : Level::kInfo;
  options.paths = std::move(*paths);
  options.sink = std::move(sink);
  return NewLogger(options);
}

Logger::Logger() = default;

Logger::Logger(std::shared_ptr<const Core> core) : core_(std::move(core)) {}

bool Logger::Enabled(Level level) const {
  // The comparison needs the enumerators to stay in rising order of severity. The test of core_
  // comes first because a default-constructed logger has none.
  return core_ && level >= core_->out->level && !core_->out->entries.empty();
}

// Call this once per entry: for levels below fatal, a call that passes Enabled adds to the
// sampler's count even if the answer is false.
bool Logger::Check(Level level, std::string_view msg) const {
  if (!Enabled(level)) {
    return false;
  }
  // A fatal entry is the last word of the process: never sampled away.
  if (level == Level::kFatal) {
    return true;
  }
  const Output& out = *core_->out;
  // The enumerator's value is the sampler's row index, debug 0 to error 3, so a new level must fit
  // the size of that array.
  return out.sampler.Admit(static_cast<int>(level), msg, Nanos(out.Now()));
}

void Logger::Write(Level level, const Msg& msg, const std::vector<Field>& fields) const {
  if (!core_) {
    return;
  }
  const Output& out = *core_->out;
  const auto now = out.Now();
  // One buffer per thread, reused across entries.
  thread_local std::string line;
  // Clearing normally keeps the capacity, so later entries on this thread can do without a new
  // allocation.
  line.clear();
  line.append("{\"level\":\"");
  line.append(LevelName(level));
  line.append("\",\"ts\":\"");
  AppendLocalTime(line, now);
  line.append("\",\"caller\":");
  AppendCaller(line, msg.where);
  line.append(",\"msg\":");
  AppendJsonString(line, msg.text);
  // Each context field brings its own leading comma, as in ,"task_id":"42", so the text can follow
  // the message directly and an empty context adds nothing.
  line.append(core_->context);
  for (const Field& f : fields) {
    AppendField(line, f);
  }
  line.append("}\n");
  out.WriteEntry(line, now);
  // Gives back the memory after an unusually large entry; otherwise the thread would hold it until
  // it ends.
  if (line.capacity() > std::size_t{64} * 1024) {
    line = std::string();
  }
}

// Copies the context into a new Core and leaves this logger unchanged. The Output is shared, so
// destinations and sampling counters are common to both. Encoding the fields here means that later
// entries just append the text.
Logger Logger::WithFields(const std::vector<Field>& fields) const {
  if (!core_) {
    return *this;
  }
  auto core = std::make_shared<Core>();
  core->out = core_->out;
  core->context = core_->context;
  for (const Field& f : fields) {
    AppendField(core->context, f);
  }
  return Logger(std::shared_ptr<const Core>(std::move(core)));
}

void Logger::ExitFatal() const {
  if (core_) {
    for (const auto& d : core_->out->entries) {
      if (d->owned) {
        ::fsync(d->fd);
      }
    }
  }
  // std::_Exit need not flush C streams, so text still buffered in them has to go out first.
  std::fflush(nullptr);
  // No static destructors or exit handlers: other threads may still be running.
  std::_Exit(1);
}

// This and the helpers below add one string field under a fixed key. They build on the current
// context, so chained calls accumulate: WithTaskID("42").WithNodeID("7") puts "task_id" before
// "vqs_node_id".
Logger Logger::WithTaskID(std::string_view id) const {
  return WithFields({String("task_id", std::string(id))});
}
Logger Logger::WithClusterID(std::string_view id) const {
  return WithFields({String("cluster_id", std::string(id))});
}
Logger Logger::WithRequestID(std::string_view id) const {
  return WithFields({String("request_id", std::string(id))});
}
Logger Logger::WithProjectID(std::string_view id) const {
  return WithFields({String("project_id", std::string(id))});
}
Logger Logger::WithNodegroupID(std::string_view id) const {
  return WithFields({String("nodegroup_id", std::string(id))});
}
Logger Logger::WithNodeID(std::string_view id) const {
  return WithFields({String("vqs_node_id", std::string(id))});
}
Logger Logger::WithDomainID(std::string_view id) const {
  return WithFields({String("domain_id", std::string(id))});
}
Logger Logger::WithSubject(std::string_view id) const {
  return WithFields({String("nats_subject", std::string(id))});
}
Logger Logger::WithRegistryID(std::string_view id) const {
  return WithFields({String("registry_id", std::string(id))});
}
Logger Logger::WithServerID(std::string_view id) const {
  return WithFields({String("server_id", std::string(id))});
}
Logger Logger::WithNodeHostname(std::string_view id) const {
  return WithFields({String("node_hostname", std::string(id))});
}
Logger Logger::WithAddonID(std::string_view id) const {
  return WithFields({String("addon_id", std::string(id))});
}
Logger Logger::WithAddonType(std::string_view id) const {
  return WithFields({String("addon_type", std::string(id))});
}
Logger Logger::WithAddonVersion(std::string_view id) const {
  return WithFields({String("addon_version", std::string(id))});
}
Logger Logger::WithNamespace(std::string_view id) const {
  return WithFields({String("namespace", std::string(id))});
}

}  // namespace vq::log
