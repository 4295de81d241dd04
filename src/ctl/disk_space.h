// The size and free space of the file system that holds a node's path, as the
// preflight check and the support bundle report it.
//
//   Result<DiskSpace> space = DiskSpaceOf(env, "/var/lib");
//   if (space.ok() && space->available < (2ULL << 30)) { ... }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_env.h"
#include "util/result.h"

namespace vq::ctl {

struct DiskSpace {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes that an unprivileged writer may still use
};

// Of `path` under `env.root`; fails with "statvfs PATH: ..." (the node's path).
Result<DiskSpace> DiskSpaceOf(const host::HostEnv& env, std::string_view path);

// "12.3 GiB", "512.0 MiB", "900 bytes".
std::string BytesText(std::uint64_t bytes);

}  // namespace vq::ctl
