// A package manager on the fake host environment (a recording runner, recorded
// pauses, a back-off jitter of 1, a private file-tree root), with its log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "packages/apt.h"
#include "support/fake_host.h"
#include "support/log_capture.h"

namespace vq::packages {

using host::Command;
using std::chrono::seconds;
using vq::testing::FakeRunner;
using vq::testing::Reply;

// lslocks' report of a lock held on `path`.
inline Reply LockedBy(const std::string& path) {
  return Reply::Ok(R"({"locks": [{"command": "apt-get", "pid": 4242, "type": "POSIX",
    "size": "0B", "mode": "WRITE", "m": false, "start": 0, "end": 0, "path": ")" +
                   path + R"("}]})");
}

class AptTest : public ::testing::Test {
 protected:
  Apt MakeApt(std::int64_t install_attempts = 3, std::int64_t timeout_sec = 5,
              std::int64_t update_attempts = 3) {
    return NewAptManager({.InstallAttempts = install_attempts,
                          .InstallTimeoutSec = timeout_sec,
                          .PackageUpdateAttempts = update_attempts},
                         host_.Env());
  }

  std::string PidFile() const { return host_.Under("/var/run/unattended-upgrades.pid"); }
  void WritePidFile(const std::string& content) {
    host_.WriteFile("/var/run/unattended-upgrades.pid", content);
  }

  const log::Logger& Log() const { return logs_.Log(); }
  std::vector<std::chrono::nanoseconds> Pauses() const { return host_.Pauses(); }

  vq::testing::FakeHost host_;
  FakeRunner& runner_ = host_.Runner();
  vq::testing::LogCapture logs_;
};

}  // namespace vq::packages
