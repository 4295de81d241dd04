#include "files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/os_error.h"
#include "util/write_all.h"

namespace vq::files {
namespace {

// Distinguishes the temporary files of concurrent writers in one process; the pid
// distinguishes processes.
std::atomic<unsigned> temp_counter{0};

// The temporary files of this process's writes in progress, which the removal of
// leftovers must not take.
std::mutex live_mu;
std::set<std::string> live_temps;

void SetLive(const std::string& path, bool live) {
  std::lock_guard lock(live_mu);
  if (live) {
    live_temps.insert(path);
  } else {
    live_temps.erase(path);
  }
}

bool IsLive(const std::string& path) {
  std::lock_guard lock(live_mu);
  return live_temps.contains(path);
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Longest part of the target's name that goes into the temporary's name, leaving
// room for the suffix within the 255 bytes a name may have.
constexpr std::size_t kMaxBaseInTempName = 200;

// The temporary file and its descriptor, removed again unless committed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    Close();
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      SetLive(path_, false);
    }
  }

  // Creates a new file beside `target` with `mode` (the umask applies). Returns
  // the errno of the failure, 0 on success.
  int Create(const std::filesystem::path& target, mode_t mode) {
    const std::string base = target.filename().string().substr(0, kMaxBaseInTempName);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "." + base + ".tmp" + std::to_string(::getpid()) + "." +
                         std::to_string(temp_counter.fetch_add(1));
      std::string path = (target.parent_path() / name).string();
      // Live before it exists: a removal of leftovers beside it must never see it
      // unclaimed.
      SetLive(path, true);
      fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        path_ = std::move(path);
        return 0;
      }
      const int err = errno;
      SetLive(path, false);
      if (err != EEXIST) {
        return err;
      }
    }
    return EEXIST;
  }

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  // Closes the descriptor; the errno of a failed close, 0 otherwise.
  int Close() {
    if (fd_ < 0) {
      return 0;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

  // The file now has the target's name: nothing to remove.
  void Committed() {
    SetLive(path_, false);
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

void SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Best effort: the file is in place whether or not the rename reaches the disk
    // before a crash.
    ::fsync(fd);
    ::close(fd);
  }
}

// The writer's process of a temporary file's name (".haproxy.cfg.tmp812.3" is
// 812), or nothing for any other name.
std::optional<pid_t> TempFileWriter(std::string_view name) {
  // ".BASE.tmpPID.N", BASE not empty.
  const std::size_t counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !AllDigits(name.substr(counter_dot + 1))) {
    return std::nullopt;
  }
  const std::size_t tmp = name.rfind(".tmp", counter_dot);
  if (tmp == std::string_view::npos || tmp < 2 || name.front() != '.') {
    return std::nullopt;
  }
  const std::string_view pid = name.substr(tmp + 4, counter_dot - tmp - 4);
  if (!AllDigits(pid) || pid.size() > 9) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Removes the leftover temporary files from `dir`, a real path (under the root).
void RemoveLeftoverTempFiles(const host::HostEnv& env, const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> writer = TempFileWriter(name);
    if (!writer) {
      continue;
    }
    // Another running writer's file is its own; this process's are leftovers
    // unless a write of it is in progress.
    const bool ours = *writer == ::getpid();
    if (ours ? IsLive(it->path().string())
             : std::filesystem::exists(env.Proc(std::to_string(*writer)), ec)) {
      continue;
    }
    // Best effort: one that cannot go now goes at a later write.
    ::unlink(it->path().c_str());
  }
}

}  // namespace

Error WriteFileAtomically(const host::HostEnv& env, std::string_view path,
                          std::string_view contents, const WriteOpts& opts) {
  const std::filesystem::path target = env.Under(path);

  struct stat old {};
  bool exists = true;
  if (::stat(target.c_str(), &old) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return OsError("stat", path, errno);
    }
    exists = false;
  }

  RemoveLeftoverTempFiles(env, target.parent_path());

  TempFile temp;
  // A file that takes its final mode later starts private, so its contents are
  // never readable by more than the final mode allows.
  const mode_t create_mode = exists || opts.force_perm ? 0600 : opts.perm & 07777;
  if (int err = temp.Create(target, create_mode); err != 0) {
    return OsError("open", path, err);
  }
  if (int err = WriteAll(temp.Descriptor(), contents); err != 0) {
    return OsError("write", path, err);
  }
  if (exists) {
    struct stat now {};
    if (::fstat(temp.Descriptor(), &now) != 0) {
      return OsError("stat", path, errno);
    }
    // Before the mode: a change of owner clears the set-user-ID and set-group-ID bits.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(temp.Descriptor(), old.st_uid, old.st_gid) != 0) {
      return OsError("chown", path, errno);
    }
  }
  if (opts.force_perm || exists) {
    const mode_t mode = opts.force_perm ? opts.perm & 07777 : old.st_mode & 07777;
    if (::fchmod(temp.Descriptor(), mode) != 0) {
      return OsError("chmod", path, errno);
    }
  }
  if (::fsync(temp.Descriptor()) != 0) {
    return OsError("sync", path, errno);
  }
  if (int err = temp.Close(); err != 0) {
    return OsError("close", path, err);
  }
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
    return OsError("rename", path, errno);
  }
  temp.Committed();
  SyncDir(target.parent_path());
  return Error();
}

}  // namespace vq::files
