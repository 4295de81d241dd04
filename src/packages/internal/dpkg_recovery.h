// Getting past a broken dpkg state. A package run cut short (a power cut, a killed
// dpkg) leaves packages half-installed or unconfigured, and every later apt-get
// refuses to work until someone runs `dpkg --configure -a`. The daemon administers
// its node unattended, so an attempt loop that meets such a complaint mends the
// state once, then goes on with its attempts:
//
//   DpkgRecovery recovery;
//   ...
//   if (Error err = env.runner.Execute(cmd); !err.ok()) {
//     RecoverIfBroken(log, env.runner, err, recovery);
//     ...
//   }
#pragma once

#include "host/command.h"
#include "log/logger.h"
#include "util/error.h"

namespace vq::packages {

// Whether an attempt loop has mended dpkg's state already.
struct DpkgRecovery {
  bool done = false;
};

// True for apt's complaints about a broken dpkg state:
//   "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' ..."
//   "E: The package containerd needs to be reinstalled, but I can't find an archive ..."
//   "E: Unmet dependencies. Try 'apt --fix-broken install' with no packages ..."
bool BrokenDpkgState(const Error& err);

// When `err` is such a complaint and the loop has not mended the state yet: runs
// `dpkg --configure -a`, then `apt-get install -f -y`, and logs what each says.
// Their failures are logged only: the loop's next attempt tells whether it worked.
void RecoverIfBroken(const log::Logger& log, host::CommandRunner& runner, const Error& err,
                     DpkgRecovery& recovery);

}  // namespace vq::packages
