// A host environment for tests that touches nothing of the machine: a recording
// FakeRunner, a fresh temporary directory as the root of the file tree (removed
// with the FakeHost) with its "proc" directory as /proc, pauses that return at
// once and are recorded, a jitter fixed at kJitter, a clock that stands still
// until the test moves it, a monotonic clock that moves by the pauses and by
// Advance alone (so a wait for a deadline ends at once, after the pauses it would
// have taken), and
// UUIDs that count up from "00000000-0000-4000-8000-000000000001", and no service
// manager (tests of what it is told use the real one, host/service_manager.h).
//
//   FakeHost host;
//   host.Runner().OnProgram("systemctl", Reply::Fail("Unit not found.\n"));
//   host.WriteFile("/var/run/unattended-upgrades.pid", "1234\n");
//   Error err = DoSomething(log, host.Env());
//   EXPECT_EQ(host.Pauses(), (std::vector<std::chrono::nanoseconds>{5s, 7s}));
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_env.h"
#include "support/fake_runner.h"
#include "support/log_test_util.h"
#include "support/temp_dir.h"

namespace vq::testing {

class FakeHost {
 public:
  static constexpr std::int64_t kJitter = 1;

  FakeHost()
      : env_{
            .runner = runner_,
            .root = dir_.Path(),
            .proc = std::filesystem::path(dir_.Path()) / "proc",
            .pause =
                [this](std::chrono::nanoseconds d) {
                  std::lock_guard lock(mu_);
                  pauses_.push_back(d);
                  monotonic_ += std::max(d, std::chrono::nanoseconds::zero());
                },
            .jitter = [] { return kJitter; },
            .clock = clock_.AsClock(),
            .monotonic =
                [this] {
                  std::lock_guard lock(mu_);
                  return std::chrono::steady_clock::time_point(
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(monotonic_));
                },
            .uuid =
                [this] {
                  char text[37];
                  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                                static_cast<unsigned long long>(++uuids_));
                  return std::string(text);
                },
            .service_manager = {.notify = [](std::string_view) {},
                                .watchdog = [] { return std::chrono::microseconds::zero(); }},
        } {
    std::filesystem::create_directory(env_.proc);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const host::HostEnv& Env() const { return env_; }
  FakeRunner& Runner() { return runner_; }
  FakeClock& Clock() { return clock_; }

  // Lets `d` pass on both clocks, as time passes for a daemon that waits.
  void Advance(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    std::lock_guard lock(mu_);
    monotonic_ += d;
  }

  // The absolute `path` inside the fake root.
  std::string Under(std::string_view path) const { return env_.Under(path); }

  // Writes `content` to the absolute `path` inside the fake root, making the
  // directories on the way.
  void WriteFile(std::string_view path, std::string_view content) const {
    std::filesystem::path file = Under(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // The content of the absolute `path` inside the fake root, or nothing when it
  // does not exist.
  std::optional<std::string> ReadFile(std::string_view path) const {
    std::ifstream in(Under(path), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The permission bits of the absolute `path` inside the fake root.
  mode_t Mode(std::string_view path) const {
    struct stat st {};
    EXPECT_EQ(::stat(Under(path).c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // The pauses asked for so far, in order.
  std::vector<std::chrono::nanoseconds> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  void ClearPauses() {
    std::lock_guard lock(mu_);
    pauses_.clear();
  }

 private:
  FakeRunner runner_;
  TempDir dir_;
  FakeClock clock_;
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::chrono::nanoseconds monotonic_{0};
  std::atomic<std::uint64_t> uuids_{0};
  const host::HostEnv env_;
};

}  // namespace vq::testing
