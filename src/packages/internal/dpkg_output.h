// dpkg's own words in a failed apt run. apt reports only "E: Sub-process
// /usr/bin/dpkg returned an error code (1)" on its standard error; dpkg's reasons
// (a conffile prompt it could not ask, a failed maintainer script) go to the
// terminal that apt gives it, which apt copies to its standard output and to its
// terminal log, /var/log/apt/term.log. The daemon discards apt's standard output,
// so the reasons are taken from the error text when apt ran dpkg without a
// terminal, and from the terminal log's last run otherwise:
//
//   std::vector<std::string> said = DpkgSaid(env, err);
//   // {"dpkg: error processing package haproxy (--configure):",
//   //  " end of file on stdin at conffile prompt",
//   //  "Errors were encountered while processing:", " haproxy"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_env.h"
#include "util/error.h"

namespace vq::packages {

// True when `err` is apt's report of a failed dpkg run.
bool DpkgFailed(const Error& err);

// dpkg's error lines in `text`: each line from "dpkg: " on (a prompt may come
// before it on the same line), and "Errors were encountered while processing:",
// each with the indented lines that follow it. Carriage returns are dropped.
std::vector<std::string> DpkgErrorLines(std::string_view text);

// dpkg's error lines of the failed apt run `err`: those of its text, or else
// those of the terminal log's last run (under env's root). Empty when `err` is
// no dpkg failure or neither holds any.
std::vector<std::string> DpkgSaid(const host::HostEnv& env, const Error& err);

}  // namespace vq::packages
