#include "ctl/history.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "ctl/exit_status.h"
#include "util/read_file.h"

namespace vq::ctl {
namespace {

constexpr std::size_t kColumns = 10;
using Row = std::array<std::string, kColumns>;

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

Row RowOf(const history::TaskRecord& r) {
  const bool ended = r.state == history::kStateEnded;
  return {std::to_string(r.seq),
          OrDash(r.started),
          ended ? r.ended : "-",
          r.kind,
          OrDash(r.task_id),
          r.state,
          ended ? std::to_string(r.code) : "-",
          OrDash(r.peer),
          OrDash(r.client),
          ended ? r.message : "-"};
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
  Result<std::vector<history::TaskRecord>> records = history::DecodeHistory(*text);
  if (!records.ok()) {
    err << "vq-node-admctl: " << path << ": " << records.error().Message() << '\n';
    return kExitFailed;
  }
  if (opts.last > 0 && records->size() > opts.last) {
    records->erase(records->begin(), records->end() - static_cast<std::ptrdiff_t>(opts.last));
  }
  if (opts.json) {
    out << history::EncodeHistory(*records);
  } else {
    WriteHistoryTable(out, *records);
  }
  return kExitDone;
}

}  // namespace vq::ctl
