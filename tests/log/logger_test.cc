// The line a level method writes: key order, the time and caller forms, context
// fields of derived loggers, levels.
#include "log/logger.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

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

class LoggerTest : public ::testing::Test {
 protected:
  std::vector<std::string> WrittenLines() { return Lines(ReadAll(file_)); }

  TempDir dir_;
  std::string file_ = dir_.File("node.log");
};

TEST_F(LoggerTest, BareInfoHasExactlyTheFourKeysInOrder) {
  Logger log = FileLogger(file_);
  const int line = __LINE__ + 1;
  log.Info("server started");

  const std::string text = ReadAll(file_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json j = ParseLine(lines[0]);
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

TEST_F(LoggerTest, TimestampIsTheEntryTimeInLocalTime) {
  vq::testing::FakeClock clock;
  clock.Advance(std::chrono::microseconds(123'999));
  Logger log = FileLogger(file_, Level::kInfo, clock.AsClock());
  log.Info("tick");
  // The clock stands at 1765000000.123999 s: milliseconds are cut, not rounded.
  const time_t secs = 1'765'000'000;
  struct tm tm;
  localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[40] = "Z";
  if (tm.tm_gmtoff != 0) {
    const long a = std::labs(tm.tm_gmtoff);
    std::snprintf(zone, sizeof(zone), "%c%02ld%02ld", tm.tm_gmtoff < 0 ? '-' : '+', a / 3600,
                  a % 3600 / 60);
  }
  const std::string expected = std::string(date) + ".123" + zone;
  nlohmann::ordered_json j = ParseLine(WrittenLines().at(0));
  EXPECT_EQ(j["ts"], expected);
}

TEST_F(LoggerTest, ContextFieldsOldestFirstThenEntryFields) {
  Logger log = FileLogger(file_);
  Logger task = log.WithTaskID("t-1").With(String("nodegroup_type", "gpu"));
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
  const std::string line = WrittenLines().at(0);
  EXPECT_NE(line.find(R"("msg":"installing","pkg":"kubelet","pkg":"haproxy"})"), std::string::npos)
      << line;
}

TEST_F(LoggerTest, IdentifierMethodsUseTheirFixedKeys) {
  Logger log = FileLogger(file_);
  struct Case {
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
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::ordered_json j = ParseLine(lines[i]);
    std::vector<std::string> keys = Keys(j);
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
  log.Info("no failure", NamedError(vq::Error()), vq::Error());
  log.Info("failure", NamedError(vq::Error::Wrap("restart kubelet", vq::Error::New("exit 1"))));
  std::vector<std::string> lines = WrittenLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Keys(ParseLine(lines[0])).size(), 4u) << lines[0];
  EXPECT_EQ(ParseLine(lines[1])["error"], "restart kubelet: exit 1");
}

TEST_F(LoggerTest, DefaultLoggerDiscardsAndDerivesDiscardingLoggers) {
  Logger log;
  EXPECT_FALSE(log.Enabled(Level::kError));
  Logger derived = log.WithTaskID("x").With("k", "v");
  EXPECT_FALSE(derived.Enabled(Level::kError));
  derived.Error("goes nowhere", "k", 1);  // must not crash
}

TEST_F(LoggerTest, MessageTextIsEscaped) {
  Logger log = FileLogger(file_);
  log.Info(std::string("quote \" backslash \\ newline \n bad \xC3 end"));
  nlohmann::ordered_json j = ParseLine(WrittenLines().at(0));
  EXPECT_EQ(j["msg"], "quote \" backslash \\ newline \n bad \xEF\xBF\xBD end");
}

TEST_F(LoggerTest, NullMessagePointerIsAnEmptyMessage) {
  Logger log = FileLogger(file_);
  const char* none = nullptr;
  log.Info(none, "k", none);
  nlohmann::ordered_json j = ParseLine(WrittenLines().at(0));
  EXPECT_EQ(j["msg"], "");
  EXPECT_TRUE(j["k"].is_null());
}

TEST_F(LoggerTest, FatalWritesTheEntryAndExitsWithStatusOne) {
  Logger log = FileLogger(file_).WithTaskID("t-9");
  EXPECT_EXIT(log.Fatal("failed to serve", "error", vq::Error::New("address in use")),
              ::testing::ExitedWithCode(1), "");
  std::vector<std::string> lines = WrittenLines();
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json j = ParseLine(lines[0]);
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["task_id"], "t-9");
  EXPECT_EQ(j["error"], "address in use");

  Logger discarding;
  EXPECT_EXIT(discarding.Fatal("nowhere to write"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vq::log
