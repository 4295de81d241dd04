#include "daemon/internal/status_line.h"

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

}  // namespace

std::string StatusLine(std::span<const RunningTask> tasks) {
  if (tasks.empty()) {
    return "serving; no task running";
  }
  std::string line = "serving; " + std::to_string(tasks.size()) +
                     (tasks.size() == 1 ? " task running: " : " tasks running: ");
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::string piece =
        (i == 0 ? "" : ", ") + StatusField(tasks[i].kind) + " " + StatusField(tasks[i].task_id);
    if (line.size() + piece.size() > kMaxStatusLength - kMoreRoom) {
      line += ", and " + std::to_string(tasks.size() - i) + " more";
      break;
    }
    line += piece;
  }
  return line;
}

}  // namespace vq::daemon
