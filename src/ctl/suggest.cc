#include "ctl/suggest.h"

#include <algorithm>

namespace vq::ctl {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the optimal-string-alignment table.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    prev[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    before.swap(prev);
    prev.swap(cur);
  }
  return prev[b.size()];
}

std::string UnknownCommand(std::string_view typed, const std::vector<std::string>& commands) {
  const std::size_t allowed = typed.size() <= 3 ? 1 : 2;
  const std::string* best = nullptr;
  std::size_t best_distance = allowed + 1;
  for (const std::string& name : commands) {
    const std::size_t d = EditDistance(typed, name);
    if (d < best_distance) {
      best = &name;
      best_distance = d;
    }
  }
  std::string line = "unknown command " + std::string(typed);
  if (best != nullptr) {
    return line + "; did you mean " + *best + "?";
  }
  line += "; the commands:";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    line += (i == 0 ? " " : ", ") + commands[i];
  }
  return line;
}

}  // namespace vq::ctl
