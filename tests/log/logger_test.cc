// The line a level method writes: key order, the time and caller forms, context
// fields of derived loggers, levels.
#include "log/logger.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "log/logger_core.h"
#include "support/log_test_util.h"

namespace vq::log {
namespace {

using vq::testing::FileLogger;
using vq::testing::Keys;
using vq::testing::Lines;
using vq::testing::ParseLine;
using vq::testing::ReadAll;
using vq::testing::TempDir;

// Every test runs in a fresh fixture object, so each has its own directory and log file and sees
// no lines from another test. WrittenLines() reads the file again on each call, so call it after
// the last log call a test wants to see.
class LoggerTest : public ::testing::Test {
 protected:
  std::vector<std::string> WrittenLines() { return Lines(ReadAll(file_)); }

  // dir_ has to stay above file_: members are initialized in declaration order, and the
  // initializer of file_ calls dir_.File().
  TempDir dir_;
  std::string file_ = dir_.File("node.log");
};

TEST_F(LoggerTest, BareInfoHasExactlyTheFourKeysInOrder) {
  Logger log = FileLogger(file_);
  // The caller field carries the line of the Info call, taken here as the next line. Anything
  // inserted between these two statements makes the caller check fail.
  const int line = __LINE__ + 1;
  log.Info("server started");

  const std::string text = ReadAll(file_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json j = ParseLine(lines[0]);
  // ordered_json keeps keys in the order they were parsed, so this comparison checks the order as
  // well as the set of keys. The default json type would sort them.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"level", "ts", "caller", "msg"}));
  EXPECT_EQ(j["level"], "info");
  EXPECT_EQ(j["msg"], "server started");
  EXPECT_EQ(j["caller"], "log/logger_test.cc:" + std::to_string(line));
  EXPECT_TRUE(
      std::regex_match(j["ts"].get<std::string>(),
                       std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4}))")))
      << j["ts"];
  // The raw text, too: no blanks, one object.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"(\{"level":"info","ts":"[^"]+","caller":"log/logger_test\.cc:\d+","msg":"server started"\})")))
      << lines[0];
}

// Sets TZ for the test's life and restores the process's zone afterwards.
class ScopedTimeZone {
 public:
  ScopedTimeZone() {
    if (const char* tz = std::getenv("TZ")) {
      // The value is copied because the pointer from getenv may no longer be valid once setenv
      // changes TZ.
      saved_ = tz;
    }
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was unset has to be removed again rather than set to an empty text, since
      // an empty TZ means UTC while an unset one means the system's default zone.
      unsetenv("TZ");
    }
    // The C library may keep using the zone it read earlier until tzset() is called, so each
    // change of TZ is followed by one.
    tzset();
  }
  void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LoggerTest, TimestampIsTheEntryTimeInTheLocalZone) {
  // POSIX zone rules, so that no zone database is needed. Every instant is a
  // second of its own and carries 123.999 ms, which are cut, not rounded.
  struct Case {
    // In POSIX rules the offset is what is added to local time to reach UTC, so its sign is the
    // reverse of the printed one. "<+0530>-5:30" lies east of UTC: 05:46:41 UTC becomes
    // 11:16:41+0530.
    const char* tz;
    std::int64_t unix_seconds;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", 1'765'000'000, "2025-12-06T05:46:40.123Z"},
      {"<+0530>-5:30", 1'765'000'001, "2025-12-06T11:16:41.123+0530"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'765'000'002, "2025-12-06T06:46:42.123+0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'751'000'000, "2025-06-27T06:53:20.123+0200"},
      // The last second before the change to summer time and the first after it.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'743'296'399, "2025-03-30T01:59:59.123+0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'743'296'400, "2025-03-30T03:00:00.123+0200"},
      {"EST5EDT,M3.2.0,M11.1.0", 1'765'000'003, "2025-12-06T00:46:43.123-0500"},
      {"<-0330>3:30", 1'765'000'004, "2025-12-06T02:16:44.123-0330"},
      {"<-10>10", 1'765'000'005, "2025-12-05T19:46:45.123-1000"},
      {"<+1345>-13:45", 1'765'000'006, "2025-12-06T19:31:46.123+1345"},
  };
  // Advance() takes a distance, so each case is turned into its offset from this start, which has
  // to equal the instant at which a new FakeClock stands. The offset may be negative:
  // 1'751'000'000 gives -14'000'000 seconds.
  constexpr std::int64_t kFakeClockStart = 1'765'000'000;
  ScopedTimeZone zone;
  int i = 0;
  for (const Case& c : cases) {
    zone.Set(c.tz);
    // A new clock for each case keeps the offsets from adding up.
    vq::testing::FakeClock clock;
    clock.Advance(std::chrono::seconds(c.unix_seconds - kFakeClockStart) +
                  std::chrono::microseconds(123'999));
    // With a file for each case, the first line read back belongs to the zone under test and not
    // to an earlier one.
    const std::string file = dir_.File("tz-" + std::to_string(i++) + ".log");
    FileLogger(file, Level::kInfo, clock.AsClock()).Info("tick");
    EXPECT_EQ(ParseLine(Lines(ReadAll(file)).at(0))["ts"], c.want) << "TZ=" << c.tz;
  }
}

TEST_F(LoggerTest, ContextFieldsOldestFirstThenEntryFields) {
  Logger log = FileLogger(file_);
  // Each With call returns a new logger holding the fields so far plus its own, so task_id comes
  // before nodegroup_type in the output.
  Logger task = log.WithTaskID("t-1").With(String("nodegroup_type", "gpu"));
  // A bare key followed by its value and a ready-made field such as Int() can be mixed in one
  // call. They are written in argument order, after the context fields.
  task.Warn("retrying", "attempt", 2, Int("max", 5));
  // The parent is unchanged by deriving.
  log.Info("plain");

  std::vector<std::string> lines = WrittenLines();
  ASSERT_EQ(lines.size(), 2u);
  nlohmann::ordered_json j = ParseLine(lines[0]);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"level", "ts", "caller", "msg", "task_id",
                                               "nodegroup_type", "attempt", "max"}));
  EXPECT_EQ(j["level"], "warn");
  EXPECT_EQ(j["task_id"], "t-1");
  EXPECT_EQ(j["nodegroup_type"], "gpu");
  EXPECT_EQ(j["attempt"], 2);
  EXPECT_EQ(j["max"], 5);
  EXPECT_EQ(Keys(ParseLine(lines[1])), (std::vector<std::string>{"level", "ts", "caller", "msg"}));
}

TEST_F(LoggerTest, KeysAreNotDeduplicated) {
  Logger log = FileLogger(file_).With("pkg", "kubelet");
  log.Info("installing", "pkg", "haproxy");
  // The raw text is searched because a parsed object holds one value per key and would hide the
  // repetition. The context field "kubelet" is expected before the entry's own "haproxy".
  const std::string line = WrittenLines().at(0);
  EXPECT_NE(line.find(R"("msg":"installing","pkg":"kubelet","pkg":"haproxy"})"), std::string::npos)
      << line;
}

TEST_F(LoggerTest, IdentifierMethodsUseTheirFixedKeys) {
  Logger log = FileLogger(file_);
  struct Case {
    // A pointer to member lets one loop drive all the methods, which works as long as they share
    // this exact signature.
    Logger (Logger::*method)(std::string_view) const;
    const char* key;
  };
  const Case cases[] = {
      {&Logger::WithTaskID, "task_id"},
      {&Logger::WithClusterID, "cluster_id"},
      {&Logger::WithRequestID, "request_id"},
      {&Logger::WithProjectID, "project_id"},
      {&Logger::WithNodegroupID, "nodegroup_id"},
      {&Logger::WithNodeID, "vqs_node_id"},
      {&Logger::WithDomainID, "domain_id"},
      {&Logger::WithSubject, "nats_subject"},
      {&Logger::WithRegistryID, "registry_id"},
      {&Logger::WithServerID, "server_id"},
      {&Logger::WithNodeHostname, "node_hostname"},
      {&Logger::WithAddonID, "addon_id"},
      {&Logger::WithAddonType, "addon_type"},
      {&Logger::WithAddonVersion, "addon_version"},
      {&Logger::WithNamespace, "namespace"},
  };
  for (const Case& c : cases) {
    (log.*c.method)(std::string("id-") + c.key).Info(std::string("derived ") + c.key);
  }
  std::vector<std::string> lines = WrittenLines();
  // This has to be an ASSERT: the loop below uses the index of a line to look into cases, and a
  // surplus line would read past the end of the array.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::ordered_json j = ParseLine(lines[i]);
    std::vector<std::string> keys = Keys(j);
    // Four fixed keys and one identifier make five, so the identifier sits at index 4. A fifth key
    // also shows that no identifier leaked from an earlier iteration into log.
    ASSERT_EQ(keys.size(), 5u) << lines[i];
    EXPECT_EQ(keys[4], cases[i].key);
    EXPECT_EQ(j[cases[i].key], std::string("id-") + cases[i].key);
  }
}

TEST_F(LoggerTest, LevelFiltersDebugUnlessDebugIsOn) {
  {
    Logger log = FileLogger(file_, Level::kInfo);
    log.Debug("hidden");
    log.Info("shown info");
    log.Warn("shown warn");
    log.Error("shown error");
  }
  {
    // The second logger opens the same file and appends, which is why "debug" comes last in the
    // expected levels. The first logger's Debug call left no line.
    Logger log = FileLogger(file_, Level::kDebug);
    log.Debug("shown debug");
  }
  std::vector<std::string> levels;
  std::vector<std::string> msgs;
  for (const std::string& line : WrittenLines()) {
    nlohmann::ordered_json j = ParseLine(line);
    levels.push_back(j["level"]);
    msgs.push_back(j["msg"]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"info", "warn", "error", "debug"}));
  EXPECT_EQ(msgs,
            (std::vector<std::string>{"shown info", "shown warn", "shown error", "shown debug"}));
}

TEST_F(LoggerTest, NamedErrorOfEmptyErrorAddsNoKey) {
  Logger log = FileLogger(file_);
  // An empty error is passed both as a named field and bare. Neither may add a key, so only the
  // four fixed ones remain.
  log.Info("no failure", NamedError(vq::Error()), vq::Error());
  // Wrapping puts the new text in front of the inner one, which gives "restart kubelet: exit 1"
  // under the key "error".
  log.Info("failure", NamedError(vq::Error::Wrap("restart kubelet", vq::Error::New("exit 1"))));
  std::vector<std::string> lines = WrittenLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Keys(ParseLine(lines[0])).size(), 4u) << lines[0];
  EXPECT_EQ(ParseLine(lines[1])["error"], "restart kubelet: exit 1");
}

TEST_F(LoggerTest, DefaultLoggerDiscardsAndDerivesDiscardingLoggers) {
  Logger log;
  // kError is asked for because a logger that merely had a high threshold could still let it
  // through. False here means that nothing is written at this level.
  EXPECT_FALSE(log.Enabled(Level::kError));
  Logger derived = log.WithTaskID("x").With("k", "v");
  EXPECT_FALSE(derived.Enabled(Level::kError));
  derived.Error("goes nowhere", "k", 1);  // must not crash
}

TEST_F(LoggerTest, MessageTextIsEscaped) {
  Logger log = FileLogger(file_);
  // \xC3 opens a two-byte UTF-8 sequence, but a space follows, so the byte is invalid. It is
  // expected back as U+FFFD, the bytes EF BF BD. The newline has to be escaped too, or it would
  // split the entry and the first line would not parse.
  log.Info(std::string("quote \" backslash \\ newline \n bad \xC3 end"));
  nlohmann::ordered_json j = ParseLine(WrittenLines().at(0));
  EXPECT_EQ(j["msg"], "quote \" backslash \\ newline \n bad \xEF\xBF\xBD end");
}

TEST_F(LoggerTest, NullMessagePointerIsAnEmptyMessage) {
  Logger log = FileLogger(file_);
  // The typed variable makes both arguments a const char* that is null. A literal nullptr would
  // have its own type and could select other overloads. As a message the null becomes an empty
  // string, as a field value a JSON null.
  const char* none = nullptr;
  log.Info(none, "k", none);
  nlohmann::ordered_json j = ParseLine(WrittenLines().at(0));
  EXPECT_EQ(j["msg"], "");
  EXPECT_TRUE(j["k"].is_null());
}

TEST_F(LoggerTest, FatalWritesTheEntryAndExitsWithStatusOne) {
  Logger log = FileLogger(file_).WithTaskID("t-9");
  // The statement runs in a child process, so the test survives the exit and can read the file
  // afterwards. The entry has to reach the file before the child ends, or no line would be found
  // below.
  EXPECT_EXIT(log.Fatal("failed to serve", "error", vq::Error::New("address in use")),
              ::testing::ExitedWithCode(1), "");
  std::vector<std::string> lines = WrittenLines();
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json j = ParseLine(lines[0]);
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["task_id"], "t-9");
  EXPECT_EQ(j["error"], "address in use");

  Logger discarding;
  // Fatal ends the process even when the logger has no place to write the entry.
  EXPECT_EXIT(discarding.Fatal("nowhere to write"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vq::log
