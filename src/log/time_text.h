// Points in time as the log writes them: local time with milliseconds and the zone
// offset, "2026-12-15T05:28:27.123+0100" (the letter Z for a zero offset).
#pragma once

#include <chrono>
#include <string>

namespace vq::log {

// In the process's local time zone. The broken-down second is cached per thread,
// so successive entries cost one division and a copy.
void AppendLocalTime(std::string& out, std::chrono::system_clock::time_point t);

// The same form for an explicit broken-down local time (`millis` 0-999) and its
// offset east of UTC in seconds.
void AppendTimeText(std::string& out, int year, int month, int day, int hour, int minute,
                    int second, int millis, long utc_offset_seconds);

}  // namespace vq::log
