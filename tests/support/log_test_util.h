// Helpers for the logger tests: a clock the test moves by hand, a logger writing to
// one file, and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/logger_core.h"
#include "support/temp_dir.h"

namespace vq::testing {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Parses one line keeping the key order; fails the test on invalid JSON.
inline nlohmann::ordered_json ParseLine(const std::string& line) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(line, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not valid JSON: " << line;
  return j;
}

inline std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) {
    keys.push_back(it.key());
  }
  return keys;
}

// A clock that stands still until the test moves it.
class FakeClock {
 public:
  FakeClock() : now_(std::make_shared<std::atomic<std::int64_t>>(1'765'000'000'000'000'000)) {}
  void Advance(std::chrono::nanoseconds d) { *now_ += d.count(); }
  log::Clock AsClock() const {
    auto now = now_;
    return [now] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds(now->load())));
    };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

// A logger writing to `file` only, at `level`, on `clock` (the system clock when
// empty).
inline log::Logger FileLogger(const std::string& file, log::Level level = log::Level::kInfo,
                              log::Clock clock = {}) {
  log::LoggerOptions options;
  options.level = level;
  options.paths.entries = {file};
  options.paths.errors = {file};
  options.clock = std::move(clock);
  Result<log::Logger> logger = log::NewLogger(options);
  EXPECT_TRUE(logger.ok()) << logger.error().Message();
  return logger.ok() ? *logger : log::Logger();
}

}  // namespace vq::testing
