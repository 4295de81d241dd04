#include "daemon/internal/status_line.h"

#include <algorithm>
#include <string_view>

#include "util/utf8.h"

namespace vq::daemon {
namespace {

constexpr std::size_t kMaxFieldLength = 64;
// Room kept for ", and N more".
constexpr std::size_t kMoreRoom = 24;

// `text` as one line of valid UTF-8 of at most kMaxFieldLength bytes, cut at a
// character's boundary.
std::string StatusField(std::string_view text) {
  std::string out;
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Rune r = DecodeUtf8(rest);
    rest.remove_prefix(r.width);
    const bool control = r.rune < 0x20 || r.rune == 0x7f;
    std::string piece;
    AppendUtf8(piece, control ? '?' : r.rune);
    if (out.size() + piece.size() > kMaxFieldLength) {
      break;
    }
    out += piece;
  }
  return out;
}

// Appends `title` and the tasks of `tasks` that wait as told to `line`; false
// when the line is full.
bool AppendTasks(std::string& line, std::string_view title, std::span<const RunningTask> tasks,
                 bool waiting) {
  const auto count = static_cast<std::size_t>(std::count_if(
      tasks.begin(), tasks.end(), [&](const RunningTask& t) { return t.waiting == waiting; }));
  if (count == 0) {
    return true;
  }
  line += std::to_string(count);
  line += title;
  std::size_t listed = 0;
  for (const RunningTask& task : tasks) {
    if (task.waiting != waiting) {
      continue;
    }
    std::string piece =
        (listed == 0 ? "" : ", ") + StatusField(task.kind) + " " + StatusField(task.task_id);
    if (line.size() + piece.size() > kMaxStatusLength - kMoreRoom) {
      line += ", and " + std::to_string(count - listed) + " more";
      return false;
    }
    line += piece;
    ++listed;
  }
  return true;
}

}  // namespace

std::string StatusLine(std::span<const RunningTask> tasks) {
  const bool any_running =
      std::any_of(tasks.begin(), tasks.end(), [](const RunningTask& t) { return !t.waiting; });
  std::string line = "serving; ";
  if (!any_running) {
    line += "no task running";
  } else {
    const bool one = std::count_if(tasks.begin(), tasks.end(),
                                   [](const RunningTask& t) { return !t.waiting; }) == 1;
    if (!AppendTasks(line, one ? " task running: " : " tasks running: ", tasks, false)) {
      return line;
    }
  }
  if (std::any_of(tasks.begin(), tasks.end(), [](const RunningTask& t) { return t.waiting; })) {
    line += "; ";
    AppendTasks(line, " waiting: ", tasks, true);
  }
  return line;
}

}  // namespace vq::daemon
