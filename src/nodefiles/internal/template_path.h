// Where the writers find their templates. A template is named without or with the
// ".gotpl" suffix ("haproxy.cfg", "rsyslog.cfg.gotpl") and lies either at the top of
// the template tree or in the subdirectory of the Kubernetes minor version:
//
//   Result<std::string> minor = KubeMinor(opts.KubeVersion);  // "1.31"
//   std::string path = JoinCleaned({opts.TemplatesDir, *minor,
//                                   WithTemplateSuffix("containerd-hosts.toml")});
//
// The containerd templates' paths are cleaned, the others' are joined as they
// stand; both name the same file, but the log lines show the path as built.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vq::nodefiles {

// `name` with ".gotpl" appended unless it already ends in it.
std::string WithTemplateSuffix(std::string_view name);

// The lexically shortest path naming the same file: repeated slashes become one,
// "." elements go, ".." removes the element before it (and nothing at the root),
// no trailing slash; "" gives ".".
std::string CleanPath(std::string_view path);

// The non-empty parts joined with "/" and cleaned; "" when all are empty.
std::string JoinCleaned(std::initializer_list<std::string_view> parts);

// The parts joined with "/" as they stand.
std::string JoinPlain(std::initializer_list<std::string_view> parts);

// The minor form of a Kubernetes version, naming its template subdirectory.
// Fails with "unable to parse kube version :" followed by the parser's text.
Result<std::string> KubeMinor(std::string_view kube_version);

}  // namespace vq::nodefiles
