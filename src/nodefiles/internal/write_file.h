// Renders one node file: a template from the template tree, filled with a data
// record, written to its place on the node.
//
//   Error err = WriteFile(log, env,
//                         File{.path_to_template = "/srv/tpl/haproxy.cfg.gotpl",
//                              .write_path = "/etc/haproxy/haproxy.cfg",
//                              .template_data = gotemplate::Value::MakeStringList(ips)},
//                         {.perm = 0644});
//
// Templates are read as HTML: printed values are escaped for their context, so a
// value "a&b" in plain text is written as "a&amp;b". Each failure is logged here
// at error level with the field "error" and returned with that text:
//   "failed to parse template PATH"  (reading or parsing; the file is untouched)
//   "failed to execute template"     (the file is untouched)
//   "failed to write file PATH"
// The first two return errors that carry the template as data (TemplateFailure,
// node_files.h).
#pragma once

#include <string>

#include "files/atomic_write.h"
#include "gotemplate/value.h"
#include "host/host_env.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::nodefiles {

// The job of one rendering.
struct File {
  // A real path, read as it stands: not under the host environment's root.
  std::string path_to_template{};
  // The node's path, written under the host environment's root.
  std::string write_path{};
  // The template's root value (dot).
  gotemplate::Value template_data{};
};

Error WriteFile(const log::Logger& log, const host::HostEnv& env, const File& file,
                const files::WriteOpts& opts);

}  // namespace vq::nodefiles
