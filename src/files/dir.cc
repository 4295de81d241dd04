#include "files/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/os_error.h"
#include "util/result.h"
#include "util/shortened.h"
#include "util/unique_fd.h"

namespace vq::files {
namespace {

// Closes a file descriptor when it goes out of scope.
// Creates the missing directories of `dir` from the top down, each with `mode`.
// An existing component that is no directory fails, as mkdir would.
Error MakeDirs(const host::HostEnv& env, std::string_view dir, mode_t mode) {
  std::filesystem::path shown;
  for (const std::filesystem::path& part : std::filesystem::path(dir).lexically_normal()) {
    if (part.empty() || part == ".") {
      continue;
    }
    shown /= part;
    if (part == "/") {
      continue;
    }
    const std::string real = env.Under(shown.string());
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return OsError("mkdir", shown.string(), ENOTDIR);
      }
      continue;
    }
    if (::mkdir(real.c_str(), mode) != 0) {
      const int err = errno;
      // Made by someone else meanwhile: just as good.
      if (::lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        continue;
      }
      return OsError("mkdir", shown.string(), err);
    }
  }
  return Error();
}

// The names in the open directory `fd`, in byte order; `fd` stays open.
Result<std::vector<std::string>> ReadNames(int fd, std::string_view shown) {
  const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) {
    return OsError("open", shown, errno);
  }
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dup_fd);
    return OsError("open", shown, err);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    return OsError("readdirent", shown, err);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes `name` in the directory `parent_fd` with everything below it, never
// following a symbolic link. A name that is already gone counts as removed.
Error RemoveTreeAt(int parent_fd, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : OsError("lstat", shown, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return OsError("unlinkat", shown, errno);
    }
    return Error();
  }
  {
    const UniqueFd fd(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
      if (errno == ENOENT) {
        return Error();
      }
      // Replaced by something that is no directory since the fstatat.
      if (errno == ENOTDIR || errno == ELOOP) {
        return RemoveTreeAt(parent_fd, name, shown);
      }
      return OsError("open", shown, errno);
    }
    Result<std::vector<std::string>> names = ReadNames(fd.Get(), shown);
    if (!names.ok()) {
      return names.error();
    }
    for (const std::string& child : *names) {
      std::string child_shown = shown;
      child_shown.append("/").append(child);
      if (Error err = RemoveTreeAt(fd.Get(), child, child_shown); !err.ok()) {
        return err;
      }
    }
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return OsError("unlinkat", shown, errno);
  }
  return Error();
}

}  // namespace

Error CheckOrCreateDir(const host::HostEnv& env, std::string_view dir, mode_t filemode) {
  const std::string real = env.Under(dir);
  const std::string shown = Shortened(dir);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 && errno == ENOENT) {
    if (Error err = MakeDirs(env, dir, filemode); !err.ok()) {
      return Error::Wrap("unable to create directory " + shown, err);
    }
  }
  // Set explicitly: the umask has had its say on what mkdir created.
  if (::chmod(real.c_str(), filemode & 07777) != 0) {
    return Error::Wrap("unable to set " + SymbolicMode(filemode) + " permissions on " + shown,
                       OsError("chmod", shown, errno));
  }
  return Error();
}

Error RemoveFilesInDir(const host::HostEnv& env, std::string_view dir) {
  const std::string real = env.Under(dir);
  const UniqueFd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) {
    return Error::Wrap("unable to read directory files", OsError("open", dir, errno));
  }
  Result<std::vector<std::string>> names = ReadNames(fd.Get(), dir);
  if (!names.ok()) {
    return Error::Wrap("unable to read directory files", names.error());
  }
  for (const std::string& name : *names) {
    const std::string shown = (std::filesystem::path(dir) / name).lexically_normal().string();
    if (Error err = RemoveTreeAt(fd.Get(), name, shown); !err.ok()) {
      return Error::Wrap("unable to delete file " + shown, err);
    }
  }
  return Error();
}

std::string SymbolicMode(mode_t mode) {
  std::string text = "-rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    if ((mode & (0400U >> bit)) == 0) {
      text[1 + bit] = '-';
    }
  }
  return text;
}

}  // namespace vq::files
