#include "daemon/internal/tls_watch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pki/tls_expiry.h"

namespace vq::daemon {

using pki::CheckTLSFiles;
using pki::ReadTLSFiles;
using pki::SameTLSFiles;
using pki::WarnOfExpiry;

namespace {

TLSFiles FilesOf(const TLSMaterial& tls) {
  return {.cert = tls.cert_chain_pem, .key = tls.private_key_pem, .client_ca = tls.client_ca_pem};
}

}  // namespace

TLSWatch::TLSWatch(const log::Logger& log, const host::HostEnv& host, config::TLSConfig files,
                   std::shared_ptr<ServedTLS> served)
    : log_(log),
      host_(host),
      files_(std::move(files)),
      served_(std::move(served)),
      seen_(FilesOf(served_->Current())),
      next_expiry_check_(host_.monotonic() + kExpiryRecheck) {}

Error TLSWatch::WatchFiles() {
  std::set<std::string> dirs;
  for (const std::string* file : {&files_.CertFile, &files_.KeyFile, &files_.ClientCAFile}) {
    if (!file->empty()) {
      dirs.insert(std::filesystem::path(*file).parent_path().string());
    }
  }
  std::vector<host::WatchedDir> watched;
  watched.reserve(dirs.size());
  for (const std::string& dir : dirs) {
    watched.push_back({.path = host_.Under(dir), .name = dir});
  }
  // Every way a file can get new content: written in place, renamed or linked
  // into place, created or removed (a removal is reported as an error).
  constexpr uint32_t kChanges =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;
  Result<host::FileWatch> watch = host::FileWatch::Start(*dirs.begin(), watched, kChanges);
  if (!watch.ok()) {
    return watch.error();
  }
  watch_.emplace(std::move(*watch));
  return {};
}

void TLSWatch::OnFilesChanged() {
  // The events say only that a directory changed; the files' contents decide.
  watch_->Drain();
  reload_at_ = host_.monotonic() + kReloadSettle;
}

std::chrono::steady_clock::time_point TLSWatch::Due() const {
  return reload_at_ ? std::min(next_expiry_check_, *reload_at_) : next_expiry_check_;
}

void TLSWatch::OnDue() {
  const std::chrono::steady_clock::time_point now = host_.monotonic();
  if (reload_at_ && now >= *reload_at_) {
    reload_at_.reset();
    // A reload warns of the new certificates' end dates itself.
    Reload();
  }
  if (now >= next_expiry_check_) {
    WarnOfExpiry(log_, files_, served_->Current(), host_.clock());
    next_expiry_check_ = now + kExpiryRecheck;
  }
}

TLSWatch::Outcome TLSWatch::Reload() {
  TLSFiles now = ReadTLSFiles(files_, host_);
  if (SameTLSFiles(now, seen_)) {
    return Outcome::kUnchanged;
  }
  seen_ = std::move(now);
  Result<TLSMaterial> next = CheckTLSFiles(files_, seen_);
  if (!next.ok()) {
    log_.Error("TLS files not reloaded, serving the previous ones", log::NamedError(next.error()));
    return Outcome::kRejected;
  }
  if (*next == served_->Current()) {
    return Outcome::kUnchanged;
  }
  served_->Replace(*next);
  log_.Info("reloaded the TLS files", "cert_file", files_.CertFile, "client_ca_file",
            files_.ClientCAFile);
  WarnOfExpiry(log_, files_, *next, host_.clock());
  return Outcome::kReloaded;
}

}  // namespace vq::daemon
