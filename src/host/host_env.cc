/*
 * Builds host paths; Under strips leading slashes because operator/ would discard root before an
 * absolute path.
 */
#include "host/host_env.h"

namespace vq::host {

std::string HostEnv::Under(std::string_view path) const {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return (root / path).string();
}

std::string HostEnv::Proc(std::string_view name) const { return (proc / name).string(); }

}  // namespace vq::host
