// Getting past a broken dpkg state. A package run cut short (a power cut, a killed
// dpkg) or stopped at a conffile prompt leaves packages half-installed or
// unconfigured, and every later apt-get refuses to work or stops at the same
// place until someone configures them. The daemon administers its node
// unattended, so an attempt loop hands every failed run here: dpkg's own words
// are logged, and a broken state is mended once per loop before its next attempt:
//
//   DpkgRecovery recovery;
//   ...
//   if (Error err = env.runner.Execute(cmd); !err.ok()) {
//     RecoverIfBroken(log, env, err, recovery);
//     ...
//   }
#pragma once

#include <array>
#include <string_view>

#include "host/host_env.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::packages {

// apt's options that make dpkg keep a configuration file changed on the node
// and install the package's new version beside it as ".dpkg-dist", without a
// prompt: an unattended node has no one to answer it.
inline constexpr std::array<std::string_view, 4> kKeepConfigAptOptions = {
    "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"};

// Whether an attempt loop has mended dpkg's state already.
struct DpkgRecovery {
  bool done = false;
};

// True for apt's complaints about a broken dpkg state:
//   "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' ..."
//   "E: The package containerd needs to be reinstalled, but I can't find an archive ..."
//   "E: Unmet dependencies. Try 'apt --fix-broken install' with no packages ..."
bool BrokenDpkgState(const Error& err);

// After the failed run `err`: when apt says that dpkg failed, logs dpkg's error
// lines at warn level as "package tool said" (field "lines", one per line).
// Then, unless the loop has mended the state already, when `err` is one of the
// complaints above or `dpkg --audit` reports a package unpacked or half
// configured: runs `dpkg --force-confdef --force-confold --configure -a`, then
// `apt-get install -f -y` with the same options, and logs what each says.
// Their failures are logged only: the loop's next attempt tells whether it worked.
void RecoverIfBroken(const log::Logger& log, const host::HostEnv& env, const Error& err,
                     DpkgRecovery& recovery);

}  // namespace vq::packages
