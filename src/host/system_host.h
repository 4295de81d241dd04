// The real host's pause, jitter, clocks and UUIDs: the pieces, beside ProcessRunner
// (process_runner.h), that the daemon assembles into its one HostEnv at start-up.
// Nothing else calls them; everything below the entry point gets them through the
// HostEnv it is handed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vq::host {

// Blocks the calling thread for `d` (returns at once for zero or less).
void SleepPause(std::chrono::nanoseconds d);

// A uniformly random whole number from 0 to 2.
std::int64_t RandomJitter();

// std::chrono::system_clock::now().
std::chrono::system_clock::time_point SystemClock();

// std::chrono::steady_clock::now().
std::chrono::steady_clock::time_point SteadyClock();

// A new random (version 4) UUID, 36 lower-case characters:
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string NewUUID();

}  // namespace vq::host
