#include "ctl/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "util/os_error.h"

namespace vq::ctl {

Result<DiskSpace> DiskSpaceOf(const host::HostEnv& env, std::string_view path) {
  struct statvfs st {};
  if (::statvfs(env.Under(path).c_str(), &st) != 0) {
    return OsError("statvfs", path, errno);
  }
  return DiskSpace{.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                   .available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

std::string BytesText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  char text[32];
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / kGiB);
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

}  // namespace vq::ctl
