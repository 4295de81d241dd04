// The two node files that depend only on the control-plane addresses, rendered from
// the unversioned templates at the top of the template tree: haproxy's
// configuration (the template's dot is the address list itself) and the rsyslog
// drop-in that forwards to the masters (dot is a record with KubeMasterIPs).
//
//   Error err = WriteHaproxyConfig(log, env, opts);
//   // "failed to write haproxy config: failed to parse template /srv/tpl/haproxy.cfg.gotpl..."
//
// Neither creates the directory of its file. The public, serialised rsyslog writer
// is in node_files.h.
#pragma once

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"

namespace vq::nodefiles {

// /etc/haproxy/haproxy.cfg (0644 when new) from TemplatesDir/haproxy.cfg.gotpl.
Error WriteHaproxyConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts);

// /etc/rsyslog.d/to-masters.conf (0644 when new) from TemplatesDir/rsyslog.cfg.gotpl;
// refuses, without writing it, an address list that the task's check would refuse
// (CheckMasterAddresses in task_check.h).
Error WriteRsyslogConfigUnlocked(const log::Logger& log, const host::HostEnv& env,
                                 const WriteNodeFilesOpts& opts);

}  // namespace vq::nodefiles
