/*
 * Writes a node's files in a fixed order under one process-wide lock. The full write goes from the
 * directories to the CA, containerd, haproxy and the kubelet, and returns at the first error;
 * three smaller entry points write the rsyslog or a kubelet part alone. Each public writer takes
 * the lock itself and then calls the functions that do the rendering. A caller that needs several
 * writers to act as one step takes the lock through HoldNodeFiles first.
 */
#include "nodefiles/node_files.h"

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "files/dir.h"
#include "nodefiles/internal/containerd.h"
#include "nodefiles/internal/haproxy_rsyslog.h"
#include "nodefiles/internal/kubelet.h"
#include "pki/cert_check.h"

namespace vq::nodefiles {
namespace {

constexpr std::string_view kKubernetesDir = "/etc/kubernetes";

// Serialises the public writers: two tasks rendering at once would otherwise
// leave a file set mixed from both. Recursive, since a task may hold it across
// several writers (HoldNodeFiles).
std::recursive_mutex& WritersMutex() {
  // A local static is built once, at first use, even when two threads arrive together.
  static std::recursive_mutex mu;
  return mu;
}

Error EnsureDirs(const host::HostEnv& env) {
  const std::array<std::string, 3> dirs = {
      std::string(kKubernetesDir),
      std::string(kKubernetesDir) + "/pki",
      std::string(kKubernetesDir) + "/manifests",
  };
  // The parent comes first in the list, since the other two lie inside it.
  for (const std::string& dir : dirs) {
    if (Error err = files::CheckOrCreateDir(env, dir, 0755); !err.ok()) {
      return err;
    }
  }
  return {};
}

Error WriteRootCACert(const host::HostEnv& env, const std::string& contents) {
  return pki::CheckAndWriteCert(env, {.FileName = std::string(kKubernetesDir) + "/pki/ca.crt",
                                      .Contents = contents,
                                      .ExpectedCN = "kubernetes"});
}

}  // namespace

// The lock is released when the returned object is destroyed, which must happen on the thread that
// called this, because a recursive mutex belongs to its thread. Writers on other threads wait
// until then.
std::unique_lock<std::recursive_mutex> HoldNodeFiles() { return std::unique_lock(WritersMutex()); }

Error WriteNodeFiles(const log::Logger& log, const host::HostEnv& env,
                     const WriteNodeFilesOpts& opts) {
  std::lock_guard lock(WritersMutex());

  log.Info("ensure that required directories with valid permissions exist");
  // Comes before the writes, since the CA goes into the pki directory ensured here.
  if (Error err = EnsureDirs(env); !err.ok()) {
    return Error::Wrap("error checking required directories", err);
  }
  log.Info("write root CA certificate file");
  if (Error err = WriteRootCACert(env, opts.RootCACert); !err.ok()) {
    return Error::Wrap("error writing root CA certificate", err);
  }
  log.Info("write containerd config file");
  if (Error err = WriteContainerdConfig(log, env, opts); !err.ok()) {
    return err;
  }
  log.Info("write haproxy config file");
  if (Error err = WriteHaproxyConfig(log, env, opts); !err.ok()) {
    return err;
  }
  log.Info("write kubelet config files");
  // The lock taken at the top covers this step and the next, so the unlocked forms are enough.
  if (Error err = WriteKubeletConfigUnlocked(log, env, opts); !err.ok()) {
    return err;
  }
  log.Info("write kubelet systemd service file");
  return WriteKubeletServiceUnlocked(log, env, opts);
}

Error WriteRsyslogConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts) {
  std::lock_guard lock(WritersMutex());
  return WriteRsyslogConfigUnlocked(log, env, opts);
}

Error WriteKubeletConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts) {
  std::lock_guard lock(WritersMutex());
  return WriteKubeletConfigUnlocked(log, env, opts);
}

Error WriteKubeletService(const log::Logger& log, const host::HostEnv& env,
                          const WriteNodeFilesOpts& opts) {
  std::lock_guard lock(WritersMutex());
  return WriteKubeletServiceUnlocked(log, env, opts);
}

}  // namespace vq::nodefiles
