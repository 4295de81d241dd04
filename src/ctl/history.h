// `vq-node-admctl history`: the daemon's task history file (history/history_file.h)
// as the operator reads it on the node, oldest first.
//
//   int status = PrintHistory(history::kHistoryPath, {.json = false, .last = 10}, out, err);
//
// The table has a column per field ("-" where a task has none yet), the message
// last, every control character and escape of a stored text shown escaped
// (util/visible_text.h); --json prints each task as the file's one-line JSON
// object. A missing file prints "no tasks recorded" (nothing with --json) and is
// no failure. A line that holds no record is passed over with a warning on `err`
// naming the file and the line.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_file.h"

namespace vq::ctl {

struct HistoryOptions {
  bool json = false;
  std::size_t last = 0;  // the newest this many tasks; 0 is all
};

// Exit status kExitDone, or kExitFailed with one line on `err` when the file
// cannot be read.
int PrintHistory(const std::string& path, const HistoryOptions& opts, std::ostream& out,
                 std::ostream& err);

// The table of `records` with its heading line.
void WriteHistoryTable(std::ostream& out, const std::vector<history::TaskRecord>& records);

}  // namespace vq::ctl
