// The node's configuration files, rendered from the template tree under
// `TemplatesDir` and written to their fixed places under /etc.
//
//   Error err = nodefiles::WriteNodeFiles(task_log, env, opts);
//   // "error writing root CA certificate: got invalid CN for ..."
//
// Templates are read from disk at every rendering, so a changed template takes
// effect at the next task. Every file is replaced whole: a failed write leaves the
// previous file as it was. The writers below are serialised within the process, so
// two tasks never interleave the writes of one file set. `TemplatesDir` is a real
// path, read as it stands; the node files' paths are the node's, read and written
// under the host environment's root.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::nodefiles {

// The template behind a writer's failure: the writers' errors carry it as data
// when a template could not be read, parsed or executed.
//
//   std::optional<TemplateFailure> at = FindTemplateFailure(err);
//   if (at && at->line > 0) { ... at->path << ":" << at->line ... }
struct TemplateFailure {
  std::string path;  // as built from `TemplatesDir`, as the log names it
  int line = 0;      // where the template engine places the failure; 0: nowhere
};

// The failing template of a writer's error, however wrapped; nothing for a
// failure of another kind (a node file that could not be written, a bad CA).
std::optional<TemplateFailure> FindTemplateFailure(const Error& err);

// The Kubernetes directories, the root CA, containerd's configuration (and its
// registry host files from 1.31 on), haproxy's configuration and the kubelet's
// configuration, bootstrap kubeconfig and unit, in this order; stops at the first
// failure and leaves what was written before it.
Error WriteNodeFiles(const log::Logger& log, const host::HostEnv& env,
                     const WriteNodeFilesOpts& opts);

// /etc/rsyslog.d/to-masters.conf from `TemplatesDir`/rsyslog.cfg.gotpl.
Error WriteRsyslogConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts);

// /etc/kubernetes/kubelet-config.conf, then /etc/kubernetes/kubelet-bootstrap.conf
// (always 0600).
Error WriteKubeletConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts);

// /etc/systemd/system/kubelet.service.
Error WriteKubeletService(const log::Logger& log, const host::HostEnv& env,
                          const WriteNodeFilesOpts& opts);

// The writers' lock, for a caller whose work on the node files spans several steps
// (read the saved record, render, save it again) that other tasks must not split.
// The writers above take the same lock, so its holder may call them.
[[nodiscard]] std::unique_lock<std::recursive_mutex> HoldNodeFiles();

}  // namespace vq::nodefiles
