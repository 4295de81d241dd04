// The --timeout value: plain seconds ("30", "2.5") or a duration with units as Go
// and kubectl write them ("500ms", "5s", "2m", "1h", "1m30s").
//
//   Result<double> seconds = ParseTimeout("2m");  // 120
#pragma once

#include <string_view>

#include "util/result.h"

namespace vq::ctl {

// The longest timeout taken: a week, far beyond any task, and well inside what
// the clock's time points can hold.
inline constexpr double kMaxTimeoutSec = 7 * 24 * 3600;

// The timeout in seconds, above zero and at most kMaxTimeoutSec. Fails with
// "invalid timeout \"TEXT\": give seconds (30, 2.5) or a duration with a unit
// (500ms, 5s, 2m, 1h)", or with "timeout TEXT is beyond a week" when too long.
Result<double> ParseTimeout(std::string_view text);

}  // namespace vq::ctl
