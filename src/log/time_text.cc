/*
 * Formats timestamps with milliseconds and a zone suffix. AppendTimeText takes ready-made parts;
 * AppendLocalTime splits a time point into seconds and milliseconds and converts the seconds to
 * local time. The text for the last second is cached per thread, so further entries in that second
 * need only new milliseconds, and no lock is involved.
 */
#include "log/time_text.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vq::log {
namespace {

// Keeps the last two digits of a non-negative number, padded with zero: 7 gives "07".
void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SS" into `p` (19 characters, more for years past 9999).
int PutDateTime(char* p, int year, int month, int day, int hour, int minute, int second) {
  int n = 0;
  if (year >= 0 && year <= 9999) {
    Put2(p, year / 100);
    Put2(p + 2, year % 100);
    n = 4;
  } else {
    // Twelve bytes hold the longest int, "-2147483648", and its terminator, which the '-' below
    // then overwrites.
    n = std::snprintf(p, 12, "%d", year);
  }
  p[n] = '-';
  Put2(p + n + 1, month);
  p[n + 3] = '-';
  Put2(p + n + 4, day);
  p[n + 6] = 'T';
  Put2(p + n + 7, hour);
  p[n + 9] = ':';
  Put2(p + n + 10, minute);
  p[n + 12] = ':';
  Put2(p + n + 13, second);
  return n + 15;
}

// "Z" or "+hhmm"/"-hhmm" into `p`.
int PutZone(char* p, long offset) {
  if (offset == 0) {
    p[0] = 'Z';
    return 1;
  }
  p[0] = offset < 0 ? '-' : '+';
  // Works on the magnitude, as the sign is already written: -12600 gives 3 hours and 30 minutes,
  // so "-0330". Leftover seconds are dropped.
  const long a = offset < 0 ? -offset : offset;
  Put2(p + 1, static_cast<int>(a / 3600));
  Put2(p + 3, static_cast<int>(a % 3600 / 60));
  return 5;
}

struct SecondCache {
  // No time point yields this value, since seconds come from dividing milliseconds by 1000, so the
  // first call always fills the cache.
  std::int64_t second = INT64_MIN;
  char date_time[32];
  int date_time_len = 0;
  char zone[8];
  int zone_len = 0;
};

}  // namespace

void AppendTimeText(std::string& out, int year, int month, int day, int hour, int minute,
                    int second, int millis, long utc_offset_seconds) {
  char buf[48];
  int n = PutDateTime(buf, year, month, day, hour, minute, second);
  buf[n] = '.';
  buf[n + 1] = static_cast<char>('0' + millis / 100);
  Put2(buf + n + 2, millis % 100);
  n += 4;
  n += PutZone(buf + n, utc_offset_seconds);
  out.append(buf, static_cast<std::size_t>(n));
}

void AppendLocalTime(std::string& out, std::chrono::system_clock::time_point t) {
  thread_local SecondCache cache;
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Floor division, so instants before 1970 land in the right second.
  std::int64_t sec = ms / 1000;
  int millis = static_cast<int>(ms % 1000);
  // For -1 ms the division gives second 0 and remainder -1; this turns them into second -1 and 999
  // ms.
  if (millis < 0) {
    millis += 1000;
    --sec;
  }
  if (sec != cache.second) {
    const time_t tt = static_cast<time_t>(sec);
    struct tm tm;
    if (localtime_r(&tt, &tm) == nullptr) {
      // If the conversion fails, the text becomes 1970-01-01T00:00:00 with zone "Z", as the zeroed
      // offset counts as UTC.
      std::memset(&tm, 0, sizeof(tm));
      tm.tm_year = 70;
      tm.tm_mday = 1;
    }
    cache.date_time_len = PutDateTime(cache.date_time, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    cache.zone_len = PutZone(cache.zone, tm.tm_gmtoff);
    cache.second = sec;
  }
  // The zeros are placeholders for Put2: 7 ms gives '0' and then "07", so ".007".
  char frac[4] = {'.', static_cast<char>('0' + millis / 100), 0, 0};
  Put2(frac + 2, millis % 100);
  out.append(cache.date_time, static_cast<std::size_t>(cache.date_time_len));
  out.append(frac, 4);
  out.append(cache.zone, static_cast<std::size_t>(cache.zone_len));
}

}  // namespace vq::log
