// The structured logger: one JSON object per line.
//
//   Result<Logger> log = InitLogger("/var/log/vq-node-adm.log", /*use_stdout=*/true,
//                                   /*debug=*/false);
//   Result<Logger> mem = InitLogger("", false, false,
//                                   [&](std::string_view entry) { kept.append(entry); });
//   Logger task = log->WithTaskID("42");
//   task.Info("got task RebootNode");
//   task.Error("failed to schedule reboot", "error", err);   // key/value pairs,
//   task.Warn("retrying", log::Int("attempt", 2), err);      // fields and errors
//
// Level methods take the message and a free list of arguments. Each argument is a
// `Field`, a `std::vector<Field>`, an `Error` (becomes the "error" field), or any
// other value; other values pair up by position: an even position gives the pending
// key (its text form), the next odd position the value under that key (mapped by
// its C++ type, see field_convert.h). A field or error does not pair but still
// takes up its position, so pass key/value pairs before fields and errors:
//
//   log.Info("m", "error", err);          // one "error" field; "error" stays unpaired
//   log.Info("m", "k", 1, err, "x", 2);   // "k":1 and "error"; "x" lands on an odd
//                                         // position with no key and is dropped
//
// Each entry is one line:
//   {"level":"info","ts":"2026-12-15T05:28:27.123+0100","caller":"tasks/reboot.cc:42",
//    "msg":"got task","task_id":"42",...}
// with the context fields of derived loggers (oldest first) and then the entry's
// fields. Per level and message, within one second from the first such entry, the
// first 100 entries are written and then every 100th; the counters are shared by
// all loggers derived from one process logger.
//
// A default-constructed Logger discards everything; loggers are cheap to copy and
// safe to use from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/result.h"

namespace vq::log {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

// One key and a typed value. Built with the constructors below.
struct Field;

// Where a level method was called.
struct SourceLocation {
  const char* file = "";
  int line = 0;
};

// The message of a level method; captures the caller's source location. The
// compiler fills the default arguments at the call site. (std::source_location
// would do the same, but libstdc++'s needs a builtin that clang lacks before
// version 15, and the clang-based tools read this header too.)
struct Msg {
  template <class S>
  Msg(const S& text, const char* file = __builtin_FILE(),  // NOLINT: implicit by design
      int line = __builtin_LINE())
      : text(View(text)), where{file, line} {}
  std::string_view text;
  SourceLocation where;

 private:
  template <class S>
  static std::string_view View(const S& text) {
    if constexpr (std::is_pointer_v<S>) {
      return text == nullptr ? std::string_view() : std::string_view(text);
    } else {
      return std::string_view(text);
    }
  }
};

class Logger {
 public:
  Logger();  // discards every entry

  template <class... Args>
  void Debug(Msg msg, Args&&... args) const;
  template <class... Args>
  void Info(Msg msg, Args&&... args) const;
  template <class... Args>
  void Warn(Msg msg, Args&&... args) const;
  template <class... Args>
  void Error(Msg msg, Args&&... args) const;
  // Writes the entry (fatal entries are never sampled away), then ends the process
  // with status 1.
  template <class... Args>
  [[noreturn]] void Fatal(Msg msg, Args&&... args) const;

  // A logger whose entries carry the converted arguments as context fields.
  template <class... Args>
  Logger With(Args&&... args) const;

  Logger WithTaskID(std::string_view id) const;        // "task_id"
  Logger WithClusterID(std::string_view id) const;     // "cluster_id"
  Logger WithRequestID(std::string_view id) const;     // "request_id"
  Logger WithProjectID(std::string_view id) const;     // "project_id"
  Logger WithNodegroupID(std::string_view id) const;   // "nodegroup_id"
  Logger WithNodeID(std::string_view id) const;        // "vqs_node_id"
  Logger WithDomainID(std::string_view id) const;      // "domain_id"
  Logger WithSubject(std::string_view id) const;       // "nats_subject"
  Logger WithRegistryID(std::string_view id) const;    // "registry_id"
  Logger WithServerID(std::string_view id) const;      // "server_id"
  Logger WithNodeHostname(std::string_view id) const;  // "node_hostname"
  Logger WithAddonID(std::string_view id) const;       // "addon_id"
  Logger WithAddonType(std::string_view id) const;     // "addon_type"
  Logger WithAddonVersion(std::string_view id) const;  // "addon_version"
  Logger WithNamespace(std::string_view id) const;     // "namespace"

  // Implementation detail, public for the templates in logger_impl.h.
  struct Core;
  explicit Logger(std::shared_ptr<const Core> core);
  // Writes one entry (no level or sampling check).
  void Write(Level level, const Msg& msg, const std::vector<Field>& fields) const;
  // True when entries of `level` reach a destination.
  bool Enabled(Level level) const;
  // Enabled, and the sampler lets this entry through (counts it).
  bool Check(Level level, std::string_view msg) const;
  // A logger whose context adds `fields`.
  Logger WithFields(const std::vector<Field>& fields) const;
  // Flushes the destinations and ends the process with status 1.
  [[noreturn]] void ExitFatal() const;

 private:
  std::shared_ptr<const Core> core_;
};

// Receives each finished entry as the files get it: the JSON object and its '\n'.
// Calls come one at a time; the text is the logger's own buffer, valid only
// during the call.
using Sink = std::function<void(std::string_view entry)>;

// Builds the process logger: entries go to standard output when `use_stdout`, to
// `file` (appended, created mode 0600; "stdout"/"stderr" name the
// streams) when it is not empty, and to `sink` when it is set. Level info, or
// debug when `debug`.
Result<Logger> InitLogger(const std::string& file, bool use_stdout, bool debug, Sink sink = {});

}  // namespace vq::log

#include "log/field.h"                 // IWYU pragma: export
#include "log/internal/logger_impl.h"  // IWYU pragma: export
