// Drift check: the node files as the saved node record and the configured templates
// render them now, against the files on the node.
//
//   DiffOptions opts{.config_file = "/etc/vq-node-adm/vq-node-adm.yaml"};
//   int status = DiffOnNode(opts, std::cout, std::cerr);
//
// The record is the one the last install or package update saved
// (nodefiles/saved_record.h); the templates are the configuration's templates_dir
// unless `templates_dir` names others, in which case the configuration is not read.
// The files are rendered by the daemon's writers into a private temporary directory
// that is removed afterwards: nothing on the node is written and no host program
// but diff(1) runs. For each rendered file that differs from the node's, `out` gets
// "PATH: mode 0644 -> 0600" when the permission bits differ and a unified diff
// (diff -u, the node's file as the old side, labelled with the node's path on both
// sides) when the content does; a node file that is missing shows as all added.
// Files on the node that no template renders are not looked at.
#pragma once

#include <ostream>
#include <string>

#include "host/host_env.h"

namespace vq::ctl {

struct DiffOptions {
  std::string config_file{};    // the daemon's configuration, read for templates_dir
  std::string templates_dir{};  // set: these templates, and the configuration is not read
};

// The exit status (exit_status.h): kExitDone when every file matches, kExitDiffers
// when one differs, kExitNoRecord (with one line on `err`) when the node has no
// saved record, kExitFailed for any other failure (an unreadable record, a bad
// configuration, a template error), which is one line on `err` after the writers'
// complaints. `node.runner` runs diff(1); `node.root` is the node's file tree.
int Diff(const host::HostEnv& node, const DiffOptions& opts, std::ostream& out, std::ostream& err);

// Diff on this machine: the file tree at "/", diff(1) through the process runner.
int DiffOnNode(const DiffOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace vq::ctl
