/*
 * Supplies the real pause and back-off randomness, and maps absolute paths into a configurable
 * file tree.
 */
#include "packages/apt_host.h"

#include <random>
#include <thread>

namespace vq::packages {

void SleepPause(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(d);
  }
}

std::int64_t RandomJitter() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, 2)(gen);
}

std::string AptHost::Under(std::string_view path) const {
  // Joining an absolute path would discard root, so "/var/x" under "/tmp/t" must become
  // "/tmp/t/var/x".
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return (root / path).string();
}

}  // namespace vq::packages
