#pragma once

// Gives back the read-only pages that start-up faulted in.
//
// Starting the daemon runs code and reads data that an idle daemon never touches
// again: the runtime's static initialisers, the configuration parser, the
// command line, building the server, OpenSSL's and libstdc++'s set-up. The
// kernel maps 64 KiB around each page faulted in, so start-up leaves about
// 5 MiB of the program's own code resident, most of it never run again.
//
// Once the server serves, ReleaseStartupPages drops every read-only segment of
// the program and its libraries (code and constant data, never a writable or
// relocated one) from the process's mappings (MADV_DONTNEED). The pages stay
// in the page cache: what the idle daemon and its calls run faults back in as a
// minor fault, without a read.

#include <string_view>

namespace vq::app {

void ReleaseStartupPages();

// The service manager's notify, which releases the start-up pages after the
// first "READY=1": the daemon sends it once it serves, with or without a service
// manager to hear it.
void NotifyAndReleaseWhenReady(std::string_view state);

}  // namespace vq::app
