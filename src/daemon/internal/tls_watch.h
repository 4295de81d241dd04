// Keeps the served TLS material current while the server runs, in the event
// loop's wait on the main thread (no thread of its own):
// - once a file of "server.tls" (or another entry of its directory) changes and
//   then stays as it is for kReloadSettle, the files are read and checked as at
//   start-up; a complete valid set that differs from the served one replaces it
//   ("reloaded the TLS files"), anything else is logged once as an error ("TLS
//   files not reloaded, serving the previous ones") and the previous material
//   stays;
// - once a day it warns again of certificates near or past their end (pki/tls_expiry.h).
//
// Changes are noticed on the files' directories (host/file_watch.h), so a file
// replaced by a rename, a symbolic link swapped over it or one written in place
// all count. Both times are deadlines on the host's monotonic clock, so a change
// of the system time moves neither; only the end dates compare with wall time.
//
//   TLSWatch watch(log, host, cfg.TLS, served);
//   Error err = watch.WatchFiles();  // without it, no reloads; the daily check stays
//   EventLoop loop(host.monotonic, {{.fd = watch.Fd(), .on_readable = ...OnFilesChanged}},
//                  {{.due = ...Due, .on_due = ...OnDue}});
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "config/config.h"
#include "host/file_watch.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "pki/tls_material.h"
#include "util/error.h"

namespace vq::daemon {

using pki::ServedTLS;
using pki::TLSFiles;
using pki::TLSMaterial;

// A file that is being written or a pair replaced file by file is looked at once
// the writing has paused this long.
inline constexpr std::chrono::seconds kReloadSettle{1};
inline constexpr std::chrono::hours kExpiryRecheck{24};

class TLSWatch {
 public:
  // What a look at the files did.
  enum class Outcome { kUnchanged, kReloaded, kRejected };

  // `served` holds the material checked at start-up from `files`. Nothing is
  // watched yet; the first expiry re-check is due kExpiryRecheck from now.
  TLSWatch(const log::Logger& log, const host::HostEnv& host, config::TLSConfig files,
           std::shared_ptr<ServedTLS> served);

  // Starts watching the files' directories. Fails with "inotify_init1 DIR: CAUSE" or
  // "inotify_add_watch DIR: CAUSE".
  Error WatchFiles();
  // Readable when a watched directory has changed; -1 before WatchFiles.
  int Fd() const { return watch_ ? watch_->Fd() : -1; }
  // Takes the pending changes; the files are looked at kReloadSettle after the last.
  void OnFilesChanged();

  // When OnDue has something to do, on the host's monotonic clock.
  std::chrono::steady_clock::time_point Due() const;
  // Looks at the files if a change has settled, and re-checks the certificates'
  // end dates if a day has passed since the last check.
  void OnDue();

  // Reads and checks the files now, and serves them if they are a new valid set.
  // A set already seen (served or rejected) is neither checked nor logged again.
  Outcome Reload();

 private:
  log::Logger log_;
  const host::HostEnv& host_;
  config::TLSConfig files_;
  std::shared_ptr<ServedTLS> served_;
  TLSFiles seen_;
  std::optional<host::FileWatch> watch_;
  std::optional<std::chrono::steady_clock::time_point> reload_at_;
  std::chrono::steady_clock::time_point next_expiry_check_;
};

}  // namespace vq::daemon
