// A package manager wired to a fake runner, a recorded pause, a fixed back-off
// jitter of 1 and a private file-tree root, with its log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/fake_runner.h"
#include "host/log_capture.h"
#include "packages/apt.h"

namespace vq::packages {

using host::Command;
using host::testing::FakeRunner;
using host::testing::Reply;
using std::chrono::seconds;

// lslocks' report of a lock held on `path`.
inline Reply LockedBy(const std::string& path) {
  return Reply::Ok(R"({"locks": [{"command": "apt-get", "pid": 4242, "type": "POSIX",
    "size": "0B", "mode": "WRITE", "m": false, "start": 0, "end": 0, "path": ")" +
                   path + R"("}]})");
}

class AptTest : public ::testing::Test {
 protected:
  AptTest() {
    std::string dir = ::testing::TempDir() + "vq-root-XXXXXX";
    if (::mkdtemp(dir.data()) != nullptr) {
      root_ = dir;
    }
  }
  ~AptTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  AptHost Host() {
    return AptHost{
        .runner = &runner_,
        .pause = [this](std::chrono::nanoseconds d) { pauses_.push_back(d); },
        .jitter = [] { return std::int64_t{1}; },
        .root = root_,
    };
  }

  Apt MakeApt(std::int64_t install_attempts = 3, std::int64_t timeout_sec = 5,
              std::int64_t update_attempts = 3) {
    return NewAptManager(Opts{.PackageInstallAttempts = install_attempts,
                              .PackageInstallTimeoutSec = timeout_sec,
                              .PackageUpdateAttempts = update_attempts},
                         Host());
  }

  std::string PidFile() const { return (root_ / "var/run/unattended-upgrades.pid").string(); }

  void WritePidFile(const std::string& content) {
    std::filesystem::create_directories(root_ / "var/run");
    std::ofstream(PidFile(), std::ios::binary) << content;
  }

  const log::Logger& Log() const { return logs_.logger(); }

  FakeRunner runner_;
  vq::testing::LogCapture logs_;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::filesystem::path root_;
};

}  // namespace vq::packages
