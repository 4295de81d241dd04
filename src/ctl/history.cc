#include "ctl/history.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ctl/exit_status.h"
#include "ctl/text.h"
#include "util/read_file.h"
#include "util/visible_text.h"

namespace vq::ctl {
namespace {

constexpr std::size_t kColumns = 10;
using Row = std::array<std::string, kColumns>;

// A stored text as the table shows it: a task's text fields come from its caller.
std::string Cell(const std::string& text) { return text.empty() ? "-" : VisibleText(text); }

Row RowOf(const history::TaskRecord& r) {
  const bool ended = r.state == history::kStateEnded;
  return {std::to_string(r.seq),
          Cell(r.started),
          ended ? Cell(r.ended) : "-",
          Cell(r.kind),
          Cell(r.task_id),
          Cell(r.state),
          ended ? std::to_string(r.code) : "-",
          Cell(r.peer),
          Cell(r.client),
          ended ? Cell(r.message) : "-"};
}

// The records of `text`, each line on its own: a line that is no record is
// passed over with a warning naming it, so that one damaged line hides no others.
std::vector<history::TaskRecord> DecodeLines(std::string_view text, const std::string& path,
                                             std::ostream& err) {
  std::vector<history::TaskRecord> records;
  for (std::size_t line_no = 1; !text.empty(); ++line_no) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Result<std::vector<history::TaskRecord>> one = history::DecodeHistory(line);
    if (one.ok()) {
      records.insert(records.end(), one->begin(), one->end());
      continue;
    }
    // The decoder numbers the lines of what it was given: here always line 1.
    std::string cause = one.error().Message();
    if (cause.starts_with("line 1: ")) {
      cause.erase(0, 8);
    }
    cause = WithoutJsonExceptionName(std::move(cause));
    err << "vq-node-admctl: warning: " << path << ": line " << line_no
        << " skipped, not a task record: " << VisibleText(cause) << '\n';
  }
  return records;
}

}  // namespace

void WriteHistoryTable(std::ostream& out, const std::vector<history::TaskRecord>& records) {
  std::vector<Row> rows = {
      {"SEQ", "STARTED", "ENDED", "KIND", "TASK_ID", "STATE", "CODE", "PEER", "CLIENT", "MESSAGE"}};
  for (const history::TaskRecord& r : records) {
    rows.push_back(RowOf(r));
  }
  std::array<std::size_t, kColumns> width{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      width[i] = std::max(width[i], row[i].size());
    }
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i + 1 < kColumns; ++i) {
      line += row[i];
      line.append(width[i] - row[i].size() + 2, ' ');
    }
    // The message, which may hold spaces, ends the line unpadded.
    line += row.back();
    out << line << '\n';
  }
}

int PrintHistory(const std::string& path, const HistoryOptions& opts, std::ostream& out,
                 std::ostream& err) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    if (!opts.json) {
      out << "no tasks recorded\n";
    }
    return kExitDone;
  }
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    err << "vq-node-admctl: " << text.error().Message() << '\n';
    return kExitFailed;
  }
  std::vector<history::TaskRecord> records = DecodeLines(*text, path, err);
  if (opts.last > 0 && records.size() > opts.last) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(opts.last));
  }
  if (opts.json) {
    out << history::EncodeHistory(records);
  } else {
    WriteHistoryTable(out, records);
  }
  return kExitDone;
}

}  // namespace vq::ctl
