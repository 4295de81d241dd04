// Sampling per level and message: the first 100 in a one-second window, then every
// 100th; the window starts with the first such entry. The clock is a fake that the
// tests move by hand.
#include "log/internal/sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/log_test_util.h"

namespace vq::log {
namespace {

using namespace std::chrono_literals;
using vq::testing::FakeClock;
using vq::testing::FileLogger;
using vq::testing::Lines;
using vq::testing::ParseLine;
using vq::testing::ReadAll;
using vq::testing::TempDir;

class SamplingTest : public ::testing::Test {
 protected:
  // The "i" field of every written line whose msg is `msg`.
  std::vector<int> Written(const std::string& msg) {
    std::vector<int> seq;
    for (const std::string& line : Lines(ReadAll(file_))) {
      nlohmann::ordered_json j = ParseLine(line);
      if (j["msg"] == msg) {
        seq.push_back(j["i"].get<int>());
      }
    }
    return seq;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) {
      v.push_back(i);
    }
    return v;
  }

  TempDir dir_;
  std::string file_ = dir_.File("sampled.log");
  FakeClock clock_;
  Logger log_ = FileLogger(file_, Level::kDebug, clock_.AsClock());
};

TEST_F(SamplingTest, FirstHundredThenEveryHundredth) {
  for (int i = 1; i <= 350; ++i) {
    log_.Info("polling", "i", i);
  }
  std::vector<int> want = Range(1, 100);
  want.push_back(200);
  want.push_back(300);
  EXPECT_EQ(Written("polling"), want);
}

TEST_F(SamplingTest, WindowStartsWithTheFirstEntryAndLastsOneSecond) {
  log_.Info("polling", "i", 1);
  clock_.Advance(999ms);
  for (int i = 2; i <= 150; ++i) {
    log_.Info("polling", "i", i);
  }
  // One second after the first entry a new window begins and counts from one.
  clock_.Advance(1ms);
  for (int i = 151; i <= 260; ++i) {
    log_.Info("polling", "i", i);
  }
  std::vector<int> want = Range(1, 100);
  std::vector<int> second = Range(151, 250);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Written("polling"), want);
}

TEST_F(SamplingTest, CountersArePerLevelAndMessageAndIgnoreFields) {
  Logger derived = log_.WithTaskID("t-1");
  for (int i = 1; i <= 120; ++i) {
    // Fields and the deriving logger do not matter: one counter for both calls.
    (i % 2 == 0 ? derived : log_).Info("shared", "i", i, "extra", i * 7);
    log_.Info("other", "i", i);
    log_.Warn("shared warn", "i", i);
  }
  EXPECT_EQ(Written("shared"), Range(1, 100));
  EXPECT_EQ(Written("other"), Range(1, 100));
  EXPECT_EQ(Written("shared warn"), Range(1, 100));

  // The same message at another level has its own counter.
  log_.Error("shared", "i", 121);
  EXPECT_EQ(Written("shared").back(), 121);
}

TEST(SamplerTest, ForgettingEndedWindowsKeepsLiveCounters) {
  Sampler sampler;
  const std::int64_t t0 = 1'000'000'000'000;
  // Enough distinct messages to make every shard sweep later.
  for (int i = 0; i < 80'000; ++i) {
    sampler.Admit(1, "old " + std::to_string(i), t0);
  }
  const std::int64_t t1 = t0 + 1'500'000'000;
  for (int i = 1; i <= 150; ++i) {
    sampler.Admit(1, "hot", t1);
  }
  for (int i = 0; i < 80'000; ++i) {
    sampler.Admit(1, "new " + std::to_string(i), t1 + 100'000'000);
  }
  // "hot" keeps its count of 150 through the sweeps: 151 to 199 dropped, 200 kept.
  int admitted = 0;
  for (int n = 151; n <= 200; ++n) {
    admitted += sampler.Admit(1, "hot", t1 + 200'000'000) ? 1 : 0;
  }
  EXPECT_EQ(admitted, 1);
}

}  // namespace
}  // namespace vq::log
