// The real host's line to the service manager that started the daemon (systemd
// with Type=notify): the piece of the HostEnv's ServiceManager that the daemon
// assembles at start-up. Both read the process environment (NOTIFY_SOCKET,
// WATCHDOG_USEC, WATCHDOG_PID) and leave it as it is. Without NOTIFY_SOCKET, as
// under a test or a shell, nothing is sent and there is no watchdog.
//
//   NotifyServiceManager("READY=1");
//   std::chrono::microseconds every = ServiceManagerWatchdog();  // zero: none
#pragma once

#include <chrono>
#include <string_view>

namespace vq::host {

// Sends `state`, one or more "NAME=value" lines ("READY=1", "STATUS=serving"),
// in one datagram; a failure to send is not reported, the daemon serves on.
void NotifyServiceManager(std::string_view state);

// The time within which the service manager wants "WATCHDOG=1", or zero when it
// wants none or there is no service manager to tell.
std::chrono::microseconds ServiceManagerWatchdog();

}  // namespace vq::host
