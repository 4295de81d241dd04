// A logger at debug level whose entries are kept in memory, for tests that check
// log lines.
//
//   LogCapture logs;
//   DoSomething(logs.Log());
//   EXPECT_THAT(logs.Lines(), ElementsAre("info|install package|pkg=kubelet=1.31.2"));
//
// Lines() renders each entry as "level|msg|key=value|..." with the fields in the
// order written (level, ts, caller and msg left out of the fields); text values
// appear as they are, other values in their JSON form.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace vq::testing {

class LogCapture {
 public:
  LogCapture() {
    // Shared with the sink: a copy of the logger may outlive the capture.
    Result<log::Logger> made = log::InitLogger("", /*use_stdout=*/false, /*debug=*/true,
                                               [kept = kept_](std::string_view e) {
                                                 std::lock_guard lock(kept->mu);
                                                 kept->entries.emplace_back(e);
                                               });
    EXPECT_TRUE(made.ok()) << made.error().Message();
    if (made.ok()) {
      logger_ = *made;
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const log::Logger& Log() const { return logger_; }
  std::vector<nlohmann::ordered_json> Entries() const {
    std::lock_guard lock(kept_->mu);
    std::vector<nlohmann::ordered_json> entries;
    for (const std::string& entry : kept_->entries) {
      entries.push_back(nlohmann::ordered_json::parse(entry));
    }
    return entries;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const nlohmann::ordered_json& entry : Entries()) {
      std::string text =
          entry.value("level", std::string()) + "|" + entry.value("msg", std::string());
      for (const auto& [key, value] : entry.items()) {
        if (key == "level" || key == "ts" || key == "caller" || key == "msg") {
          continue;
        }
        text += "|" + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
      }
      lines.push_back(std::move(text));
    }
    return lines;
  }

 private:
  struct Kept {
    std::mutex mu;
    std::vector<std::string> entries;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
  log::Logger logger_;
};

}  // namespace vq::testing
