// A logger that writes to a private temporary file at debug level, and the entries
// it wrote, for tests that check log lines.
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

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/temp_dir.h"

namespace vq::testing {

class LogCapture {
 public:
  LogCapture() : path_(dir_.File("log")) {
    Result<log::Logger> made = log::InitLogger(path_, /*use_stdout=*/false, /*debug=*/true);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    if (made.ok()) {
      logger_ = *made;
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const log::Logger& Log() const { return logger_; }
  std::vector<nlohmann::ordered_json> Entries() const {
    std::vector<nlohmann::ordered_json> entries;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      entries.push_back(nlohmann::ordered_json::parse(line));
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
  TempDir dir_;
  std::string path_;
  log::Logger logger_;
};

}  // namespace vq::testing
