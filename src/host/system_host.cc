#include "host/system_host.h"

#include <uuid/uuid.h>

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

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];  // 36 characters and the terminator
  uuid_unparse_lower(id, text);
  return std::string(text);
}

}  // namespace vq::host
