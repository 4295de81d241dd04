// The node-file writers run offline, as `render` and `diff` run them: into a
// directory that stands for the node's root, with no host program allowed, and
// with the writers' log lines shown only as far as the outcome calls for.
//
//   Error failure = RenderOffline(out_dir, host::NewUUID,
//       [&](const log::Logger& log, const host::HostEnv& env)
//           -> Result<nodefiles::WriteNodeFilesOpts> { return record; },
//       std::cerr);
//   if (!failure.ok()) { std::cerr << "vq-node-admctl: " << FailureText(failure) << '\n'; }
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "host/host_env.h"
#include "log/logger.h"
#include "nodefiles/node_file_opts.h"
#include "util/error.h"
#include "util/result.h"

namespace vq::ctl {

// The client's host environment: `runner` and the file tree at `root`, this
// machine's /proc and clocks, no waiting and no service manager.
host::HostEnv ClientHost(host::CommandRunner& runner, std::filesystem::path root,
                         host::UUIDSource uuid);

// The record to render, made once the log and the offline host exist: `render`
// reads this machine's resources through them.
using MakeRecord =
    std::function<Result<nodefiles::WriteNodeFilesOpts>(const log::Logger&, const host::HostEnv&)>;

// Renders the whole node file set (the rsyslog forwarding file included) of the
// record that `make_record` gives under `root`, which is made when missing, as are
// the directories that the node's packages would have made. The writers' log lines
// go to `err` afterwards: all of them on failure, the warnings and errors alone on
// success. A writer's failure comes back wrapped as "failed to render node files";
// one of `make_record` comes back as it is.
Error RenderOffline(const std::filesystem::path& root, host::UUIDSource uuid,
                    const MakeRecord& make_record, std::ostream& err);

// A rendering failure as the client prints it: "DIR/1.31/kubelet-config.conf.gotpl:12:
// MESSAGE" where the template engine names the failing template and line, else the
// message alone.
std::string FailureText(const Error& failure);

}  // namespace vq::ctl
