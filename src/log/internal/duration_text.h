// Durations in unit-suffixed form, the way Go prints them: "1.5s", "2m0s",
// "1h2m3.5s", "500ms", "1.5µs", "42ns", "0s", "-3s". Below one second the largest
// unit that keeps the number at least 1 is used; from one second on, hours,
// minutes and seconds with the fraction of a second.
#pragma once

#include <chrono>
#include <string>

namespace vq::log {

void AppendDuration(std::string& out, std::chrono::nanoseconds d);
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace vq::log
