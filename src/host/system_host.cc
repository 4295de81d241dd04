#include "host/system_host.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace vq::host {

void SleepPause(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(d);
  }
}

std::int64_t RandomJitter() {
  // One generator behind a lock, not one per thread: as a thread_local its 5 KB of
  // state would be in the static TLS block of every thread of the process, most
  // of them the gRPC runtime's, which never asks for it.
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<std::int64_t>(0, 2)(gen);
}

std::chrono::system_clock::time_point SystemClock() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point SteadyClock() { return std::chrono::steady_clock::now(); }

// Written here rather than taken from libuuid, so that the daemon maps one
// library fewer: a version 4 UUID is 122 random bits in a fixed layout (RFC 4122).
std::string NewUUID() {
  std::array<std::uint8_t, 16> id{};
  // At most 256 bytes come whole once the kernel's pool is ready; without
  // getrandom the library's device reads the kernel's generator another way.
  if (::getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    std::random_device device;
    for (std::size_t i = 0; i < id.size(); i += sizeof(std::uint32_t)) {
      const std::uint32_t word = device();
      std::memcpy(&id[i], &word, sizeof word);
    }
  }
  id[6] = (id[6] & 0x0f) | 0x40;  // version 4
  id[8] = (id[8] & 0x3f) | 0x80;  // variant 10
  std::string text(36, '-');
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      ++at;  // the dash
    }
    text[at++] = kHex[id[i] >> 4];
    text[at++] = kHex[id[i] & 0x0f];
  }
  return text;
}

}  // namespace vq::host
