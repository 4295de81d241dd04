#include "ctl/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/exit_status.h"
#include "history/sample_records.h"
#include "support/temp_dir.h"

namespace vq::ctl {
namespace {

using history::TaskRecord;

// In ascending sequence, 8 to 10, so back() is the newest; the case with last = 1 relies on that.
const std::vector<TaskRecord> kRecords = history::SampleRecords();

TEST(HistoryTable, AlignsColumnsAndMarksWhatATaskHasNot) {
  std::ostringstream out;
  WriteHistoryTable(out, kRecords);
  // A column is as wide as its widest cell or header plus two spaces: "interrupted" has 11
  // characters, so STATE takes 13. The last column gets no padding.
  EXPECT_EQ(out.str(),
            "SEQ  STARTED                   ENDED                     KIND                   "
            "TASK_ID  STATE        CODE  PEER                 CLIENT  MESSAGE\n"
            "8    2026-12-16T04:18:14.123Z  2026-12-16T04:20:01.000Z  InstallNodeComponents  "
            "inst-1   ended        13    ipv4:10.0.0.7:41234  CN=cp   failed \"quoted\"\n"
            "9    2026-12-16T04:21:00.000Z  -                         RebootNode             "
            "r-1      interrupted  -     unix:                -       -\n"
            "10   -                         -                         RebootNode             "
            "-        running      -     ipv6:[::1]:1         -       -\n");
}

// A task's texts come from its caller: a line break would forge a row, an escape
// sequence would act on the operator's terminal.
TEST(HistoryTable, ShowsControlCharactersAndEscapesEscaped) {
  TaskRecord r = kRecords.front();
  r.task_id = "x\n11   -   -   RebootNode";
  r.message = "\x1b[2Jgone\r\xc2\x9b";
  std::ostringstream out;
  WriteHistoryTable(out, {r});
  const std::string table = out.str();
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
  EXPECT_NE(table.find(" x\\n11   -   -   RebootNode "), std::string::npos) << table;
  EXPECT_TRUE(table.ends_with(" \\x1b[2Jgone\\r\\u009b\n")) << table;
}

struct PrintCase {
  std::string name;
  std::string file;  // "<none>": no file at all
  HistoryOptions opts;
  int want_status;
  std::string want_out;
  // Empty means that nothing at all may be written to err.
  std::string want_err_part;
};

TEST(PrintHistory, ReadsTheFileOrSaysWhyNot) {
  const std::string one_line = history::EncodeRecord(kRecords.back()) + "\n";
  const std::vector<PrintCase> cases = {
      {"missing file", "<none>", {}, kExitDone, "no tasks recorded\n", ""},
      {"missing file as JSON", "<none>", {.json = true}, kExitDone, "", ""},
      {"the newest as JSON",
       history::EncodeHistory(kRecords),
       {.json = true, .last = 1},
       kExitDone,
       one_line,
       ""},
      {"more asked than there are",
       history::EncodeHistory(kRecords),
       {.json = true, .last = 5},
       kExitDone,
       history::EncodeHistory(kRecords),
       ""},
      {"a damaged line among good ones",
       one_line + "{\"seq\":\n" + one_line,
       {.json = true},
       kExitDone,
       one_line + one_line,
       ": line 2 skipped, not a task record: parse error at line 1, column 8: "},
      {"a line that is JSON but no record",
       "[1]\n" + one_line,
       {.json = true},
       kExitDone,
       one_line,
       "tasks.jsonl: line 1 skipped, not a task record: "},
  };
  for (const PrintCase& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.File("tasks.jsonl");
    if (c.file != "<none>") {
      std::ofstream(path) << c.file;
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PrintHistory(path, c.opts, out, err), c.want_status) << c.name;
    EXPECT_EQ(out.str(), c.want_out) << c.name;
    if (c.want_err_part.empty()) {
      EXPECT_EQ(err.str(), "") << c.name;
    } else {
      EXPECT_NE(err.str().find(c.want_err_part), std::string::npos) << c.name << ": " << err.str();
    }
  }
}

}  // namespace
}  // namespace vq::ctl
