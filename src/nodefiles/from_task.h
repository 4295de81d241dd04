// The node-file record of a full write, filled from an install or package-update
// task (the two messages carry the same fields).
//
//   Result<host::Resources> res = host::GetResources(log, env);
//   nodefiles::WriteNodeFilesOpts opts =
//       nodefiles::FromTask(task, *res, templates_dir, env.uuid());
//   Error err = nodefiles::WriteNodeFiles(log, env, opts);
#pragma once

#include <string>

#include "host/reservation.h"
#include "nodefiles/node_file_opts.h"

namespace vq::nodefiles {

// Every field from the task, the reservations, the template directory and the
// node identifier. Instantiated for vqnodeadm::InstallNodeComponentsTask and
// vqnodeadm::UpdatePackagesTask.
template <class Task>
WriteNodeFilesOpts FromTask(const Task& task, const host::Resources& res,
                            const std::string& templates_dir, const std::string& node_uuid);

}  // namespace vq::nodefiles
