// Sampling by level and message: within a window of one second that starts with
// the first such entry, the first 100 entries pass, then every 100th (the 200th,
// 300th, ...). Counters live in a map split into shards, each behind its own
// mutex that is held only for the count, never while an entry is formatted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vq::log {

class Sampler {
 public:
  static constexpr std::int64_t kTickNanos = 1'000'000'000;
  static constexpr std::uint64_t kFirst = 100;
  static constexpr std::uint64_t kThereafter = 100;

  // Counts the entry; true when it is to be written. `level` is 0 to 4.
  bool Admit(int level, std::string_view msg, std::int64_t now_nanos);

 private:
  static constexpr std::size_t kShards = 16;
  // Past this many messages a shard drops the windows that have ended.
  static constexpr std::size_t kSweepAt = 4096;

  struct Window {
    std::int64_t start = 0;
    std::uint64_t count = 0;
  };
  struct Hash {
    // The standard library looks for this name; it enables lookups by string_view.
    using is_transparent = void;  // NOLINT(readability-identifier-naming)
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Window, Hash, std::equal_to<>> windows;
    std::size_t sweep_at = kSweepAt;
  };

  std::array<std::array<Shard, kShards>, 5> shards_;
};

}  // namespace vq::log
