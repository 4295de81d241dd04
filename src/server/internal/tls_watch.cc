/*
 * Puts a settling delay between inotify events and a reload of the served TLS material.
 * OnFilesChanged only drains the descriptor and sets reload_at_; DueIn turns the nearer of
 * reload_at_ and next_expiry_check_ into a wait, and OnDue does the work that has come due. Reload
 * compares the files with seen_, the last contents it looked at, before it checks them and hands a
 * valid new set to the shared ServedTLS. No lock guards the members, so the calls must come from
 * one thread.
 */
#include "server/internal/tls_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "server/internal/tls_expiry.h"
#include "util/os_error.h"

namespace vq::server {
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
      next_expiry_check_(host_.clock() + kExpiryRecheck) {}

Error TLSWatch::WatchFiles() {
  std::set<std::string> dirs;
  for (const std::string* file : {&files_.CertFile, &files_.KeyFile, &files_.ClientCAFile}) {
    if (!file->empty()) {
      dirs.insert(std::filesystem::path(*file).parent_path().string());
    }
  }
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd.Get() < 0) {
    return OsError("inotify_init1", *dirs.begin(), errno);
  }
  // Every way a file can get new content: written in place, renamed or linked
  // into place, created or removed (a removal is reported as an error).
  constexpr uint32_t kChanges =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
  for (const std::string& dir : dirs) {
    if (::inotify_add_watch(fd.Get(), host_.Under(dir).c_str(), kChanges) < 0) {
      return OsError("inotify_add_watch", dir, errno);
    }
  }
  // Kept only once every directory is watched: a failure above closes the local descriptor and
  // leaves Fd() as it was.
  inotify_ = std::move(fd);
  return {};
}

void TLSWatch::OnFilesChanged() {
  // The events say only that a directory changed; the files' contents decide.
  alignas(struct inotify_event) std::array<char, 4096> events{};
  // The descriptor does not block, so the loop ends when the queue is empty; events left behind
  // would keep it readable.
  while (::read(inotify_.Get(), events.data(), events.size()) > 0) {
  }
  reload_at_ = host_.clock() + kReloadSettle;
}

std::chrono::milliseconds TLSWatch::DueIn() const {
  std::chrono::system_clock::time_point due = next_expiry_check_;
  if (reload_at_) {
    due = std::min(due, *reload_at_);
  }
  // Rounded up: with 0.3 ms left, rounding down would give 0 and OnDue would be called before
  // anything is due.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(due - host_.clock()),
                  std::chrono::milliseconds(0));
}

void TLSWatch::OnDue() {
  std::chrono::system_clock::time_point now = host_.clock();
  if (reload_at_ && now >= *reload_at_) {
    reload_at_.reset();
    // A reload warns of the new certificates' end dates itself.
    Reload();
  }
  if (now >= next_expiry_check_) {
    WarnOfExpiry(log_, files_, served_->Current(), now);
    next_expiry_check_ = now + kExpiryRecheck;
  }
}

TLSWatch::Outcome TLSWatch::Reload() {
  TLSFiles now = ReadTLSFiles(files_, host_);
  if (SameTLSFiles(now, seen_)) {
    return Outcome::kUnchanged;
  }
  // Stored before the check, so that a rejected set is logged once and not at each later look.
  seen_ = std::move(now);
  Result<TLSMaterial> next = CheckTLSFiles(files_, seen_);
  if (!next.ok()) {
    log_.Error("TLS files not reloaded, serving the previous ones", log::NamedError(next.error()));
    return Outcome::kRejected;
  }
  // Reached, for one, when the served files are put back after a rejected set, which seen_ held
  // until now.
  if (*next == served_->Current()) {
    return Outcome::kUnchanged;
  }
  served_->Replace(*next);
  log_.Info("reloaded the TLS files", "cert_file", files_.CertFile, "client_ca_file",
            files_.ClientCAFile);
  WarnOfExpiry(log_, files_, *next, host_.clock());
  return Outcome::kReloaded;
}

}  // namespace vq::server
