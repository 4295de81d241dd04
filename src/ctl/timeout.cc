#include "ctl/timeout.h"

#include <charconv>
#include <string>

namespace vq::ctl {
namespace {

// Seconds per unit; the longer names first, so that "ms" is not read as "m".
struct Unit {
  std::string_view name;
  double seconds;
};
constexpr Unit kUnits[] = {{"ms", 1e-3}, {"h", 3600}, {"m", 60}, {"s", 1}};

Error Invalid(std::string_view text) {
  return Error::New("invalid timeout \"" + std::string(text) +
                    "\": give seconds (30, 2.5) or a duration with a unit (500ms, 5s, 2m, 1h)");
}

// The number at the front of `rest`, taken off it: digits with at most one
// point; no sign, no exponent.
bool TakeNumber(std::string_view& rest, double& value) {
  std::size_t n = 0;
  bool digits = false;
  bool point = false;
  for (; n < rest.size(); ++n) {
    const char c = rest[n];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) {
    return false;
  }
  const std::string number(rest.substr(0, n));
  const char* last = number.c_str() + number.size();
  const auto [end, ec] = std::from_chars(number.c_str(), last, value);
  if (ec != std::errc{} || end != last) {
    return false;
  }
  rest.remove_prefix(n);
  return true;
}

}  // namespace

Result<double> ParseTimeout(std::string_view text) {
  std::string_view rest = text;
  double total = 0;
  double value = 0;
  if (!TakeNumber(rest, value)) {
    return Invalid(text);
  }
  if (rest.empty()) {
    total = value;  // plain seconds
  } else {
    for (;;) {
      const Unit* unit = nullptr;
      for (const Unit& u : kUnits) {
        if (rest.substr(0, u.name.size()) == u.name) {
          unit = &u;
          break;
        }
      }
      if (unit == nullptr) {
        return Invalid(text);
      }
      rest.remove_prefix(unit->name.size());
      total += value * unit->seconds;
      if (rest.empty()) {
        break;
      }
      if (!TakeNumber(rest, value)) {
        return Invalid(text);
      }
    }
  }
  if (!(total > 0)) {
    return Invalid(text);
  }
  if (total > kMaxTimeoutSec) {
    return Error::New("timeout " + std::string(text) + " is beyond a week");
  }
  return total;
}

}  // namespace vq::ctl
