#include "log/internal/duration_text.h"

#include <cstdint>

namespace vq::log {
namespace {

// Writes v's digits right to left ending at `w`; returns the new start.
char* PutUint(char* w, std::uint64_t v) {
  do {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

// Writes the lowest `prec` digits of v as a fraction (".5", trailing zeros and a
// zero fraction left out) right to left ending at `w`, and drops them from v.
char* PutFraction(char* w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) {
      *--w = static_cast<char>('0' + digit);
    }
    v /= 10;
  }
  if (print) {
    *--w = '.';
  }
  return w;
}

}  // namespace

void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[40];
  char* const end = buf + sizeof(buf);
  char* w = end;
  const std::int64_t n = d.count();
  // Unsigned negation keeps the most negative value exact.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  if (neg) {
    u = 0 - u;
  }
  constexpr std::uint64_t kMicro = 1000;
  constexpr std::uint64_t kMilli = 1000 * kMicro;
  constexpr std::uint64_t kSecond = 1000 * kMilli;
  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      out.append("0s");
      return;
    }
    if (u < kMicro) {
      *--w = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = PutFraction(w, u, prec);
    w = PutUint(w, u);
  } else {
    *--w = 's';
    w = PutFraction(w, u, 9);
    w = PutUint(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = PutUint(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = PutUint(w, u);
      }
    }
  }
  if (neg) {
    *--w = '-';
  }
  out.append(w, end);
}

std::string DurationText(std::chrono::nanoseconds d) {
  std::string out;
  AppendDuration(out, d);
  return out;
}

}  // namespace vq::log
