// Many threads logging long entries through one logger: every entry reaches the
// file whole, one per line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "support/log_test_util.h"

namespace vq::log {
namespace {

using vq::testing::FileLogger;
using vq::testing::Lines;
using vq::testing::ParseLine;
using vq::testing::ReadAll;
using vq::testing::TempDir;

TEST(ConcurrencyTest, LongEntriesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const std::string file = dir.File("shared.log");
  Logger log = FileLogger(file);
  constexpr int kThreads = 8;
  constexpr int kEntries = 100;  // per message: all within the sampler's first 100
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // Far beyond PIPE_BUF, so that a split write would show.
      const std::string payload(20'000 + t * 1'000, static_cast<char>('a' + t));
      Logger task = log.WithTaskID("task-" + std::to_string(t));
      for (int i = 0; i < kEntries; ++i) {
        task.Info("worker " + std::to_string(t), "i", i, "payload", payload);
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    nlohmann::ordered_json j = ParseLine(line);
    ASSERT_TRUE(j.is_object());
    const int t = std::stoi(j["task_id"].get<std::string>().substr(5));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(j["payload"], std::string(20'000 + t * 1'000, static_cast<char>('a' + t)));
    // Each thread's entries keep their order.
    EXPECT_EQ(j["i"], next[t]++);
  }
}

TEST(ConcurrencyTest, SamplingCountsEveryThreadsEntries) {
  TempDir dir;
  const std::string file = dir.File("sampled.log");
  vq::testing::FakeClock clock;  // stands still: one window for the whole test
  Logger log = FileLogger(file, Level::kInfo, clock.AsClock());
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      Logger derived = log.WithTaskID(std::to_string(t));
      for (int i = 0; i < 250; ++i) {
        derived.Info("busy");
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  // 1000 entries of one message: the first 100, then the 200th, 300th, ..., 1000th.
  EXPECT_EQ(Lines(ReadAll(file)).size(), 100u + 9u);
}

}  // namespace
}  // namespace vq::log
