#include "nodefiles/internal/haproxy_rsyslog.h"

#include <string>
#include <string_view>

#include "nodefiles/internal/template_path.h"
#include "nodefiles/internal/write_file.h"
#include "nodefiles/task_check.h"

namespace vq::nodefiles {

namespace {

// An empty list of the request is Go's nil slice.
gotemplate::Value MasterList(const WriteNodeFilesOpts& opts) {
  return opts.KubeMasterIPs.empty() ? gotemplate::Value::NilStringList()
                                    : gotemplate::Value::MakeStringList(opts.KubeMasterIPs);
}

// The failure text serves twice, as the log message and as the prefix of the returned error, so
// the two agree. Callers need not log the error again.
Error Render(const log::Logger& log, const host::HostEnv& env, const WriteNodeFilesOpts& opts,
             std::string_view template_name, std::string_view write_path, gotemplate::Value data,
             std::string_view failure) {
  Error err = WriteFile(
      log, env,
      File{.path_to_template = JoinPlain({opts.TemplatesDir, WithTemplateSuffix(template_name)}),
           .write_path = std::string(write_path),
           .template_data = std::move(data)},
      {.perm = 0644});
  if (!err.ok()) {
    log.Error(failure, err);
    return Error::Wrap(failure, err);
  }
  return {};
}

}  // namespace

Error WriteHaproxyConfig(const log::Logger& log, const host::HostEnv& env,
                         const WriteNodeFilesOpts& opts) {
  return Render(log, env, opts, "haproxy.cfg", "/etc/haproxy/haproxy.cfg", MasterList(opts),
                "failed to write haproxy config");
}

Error WriteRsyslogConfigUnlocked(const log::Logger& log, const host::HostEnv& env,
                                 const WriteNodeFilesOpts& opts) {
  // The install writes this file before it checks its task.
  if (Error err = CheckMasterAddresses(opts.KubeMasterIPs); !err.ok()) {
    log.Error("failed to write rsyslog config", err);
    return Error::Wrap("failed to write rsyslog config", err);
  }
  return Render(log, env, opts, "rsyslog.cfg.gotpl", "/etc/rsyslog.d/to-masters.conf",
                gotemplate::Value::Record({{"KubeMasterIPs", MasterList(opts)}}),
                "failed to write rsyslog config");
}

}  // namespace vq::nodefiles
