/*
 * Finds a message's counter by level and hash shard, restarts it once its window has run out, and
 * decides from the new count after the lock is released.
 */
#include "log/internal/sampler.h"

#include <algorithm>

namespace vq::log {

bool Sampler::Admit(int level, std::string_view msg, std::int64_t now_nanos) {
  const std::size_t h = Hash{}(msg);
  Shard& shard = shards_[static_cast<std::size_t>(level)][h % kShards];
  std::uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    auto it = shard.windows.find(msg);
    if (it == shard.windows.end()) {
      if (shard.windows.size() >= shard.sweep_at) {
        std::erase_if(shard.windows,
                      [&](const auto& kv) { return now_nanos - kv.second.start >= kTickNanos; });
        // Live windows stay; raising the mark keeps the sweeps amortised.
        shard.sweep_at = std::max(kSweepAt, 2 * shard.windows.size());
      }
      it = shard.windows.emplace(std::string(msg), Window{now_nanos, 0}).first;
    }
    Window& w = it->second;
    if (now_nanos - w.start >= kTickNanos) {
      w.start = now_nanos;
      w.count = 0;
    }
    n = ++w.count;
  }
  // `n` is a local copy taken under the lock. The 150th entry leaves 50 and is refused; the 200th
  // leaves 0 and passes.
  return n <= kFirst || (n - kFirst) % kThereafter == 0;
}

}  // namespace vq::log
