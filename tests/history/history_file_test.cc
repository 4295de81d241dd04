/*
 * Checks the text form of the task history, one JSON object per line, in both directions. Sample
 * records are encoded, compared as text and decoded back, then damaged texts must fail with the
 * number of the offending line. The time format used in the records is checked on its own.
 */
#include "history/history_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sample_records.h"

namespace vq::history {
namespace {

TEST(HistoryFile, RoundTripsEachStateAndWritesEndFieldsOnlyWhenEnded) {
  const std::vector<TaskRecord> records = SampleRecords();
  const std::string text = EncodeHistory(records);
  // The text is compared from the second line on, so the ended record is covered only by the round
  // trip below. The other two lines carry no end fields, yet empty strings such as client are
  // still written.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "{\"seq\":9,\"task_id\":\"r-1\",\"kind\":\"RebootNode\",\"peer\":\"unix:\","
            "\"client\":\"\",\"started\":\"2026-12-16T04:21:00.000Z\",\"state\":\"interrupted\"}\n"
            "{\"seq\":10,\"task_id\":\"\",\"kind\":\"RebootNode\",\"peer\":\"ipv6:[::1]:1\","
            "\"client\":\"\",\"started\":\"\",\"state\":\"running\"}\n");
  Result<std::vector<TaskRecord>> decoded = DecodeHistory(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  EXPECT_EQ(*decoded, records);
}

TEST(HistoryFile, NamesTheFirstBadLine) {
  const std::string good =
      "{\"seq\":1,\"task_id\":\"a\",\"kind\":\"RebootNode\",\"peer\":\"p\",\"client\":\"\","
      "\"started\":\"s\",\"state\":\"running\"}\n";
  struct Case {
    std::string text;
    std::string want_prefix;
  };
  for (const Case& c : std::vector<Case>{
           {good + "{\"seq\":2", "line 2: "},
           {good + "\n" + "[]\n", "line 3: "},
           {"{\"seq\":1,\"task_id\":\"a\",\"kind\":\"k\",\"peer\":\"p\",\"client\":\"\","
            "\"started\":\"s\",\"state\":\"ended\"}\n",
            "line 1: "},
           {"{\"seq\":1,\"task_id\":\"a\",\"kind\":\"k\",\"peer\":\"p\",\"client\":\"\","
            "\"started\":\"s\",\"state\":\"lost\"}\n",
            "line 1: unknown state \"lost\""},
       }) {
    Result<std::vector<TaskRecord>> decoded = DecodeHistory(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error().Message().substr(0, c.want_prefix.size()), c.want_prefix) << c.text;
  }
  // Empty text is a valid history without records.
  Result<std::vector<TaskRecord>> empty = DecodeHistory("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(HistoryFile, TimeIsUTCWithMilliseconds) {
  using std::chrono::milliseconds;
  // The last three digits of the count, 123, become the fraction.
  EXPECT_EQ(TimeText(std::chrono::system_clock::time_point(milliseconds(1797394694123))),
            "2026-12-16T04:18:14.123Z");
  EXPECT_EQ(TimeText(std::chrono::system_clock::time_point(milliseconds(0))),
            "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace vq::history
