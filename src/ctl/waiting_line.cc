#include "ctl/waiting_line.h"

#include <utility>

namespace vq::ctl {
namespace {

// Back to the line's start, and the rest of the line erased.
constexpr const char* kReturn = "\r";
constexpr const char* kEraseToEnd = "\x1b[K";

}  // namespace

std::string ElapsedText(std::chrono::seconds elapsed) {
  const auto total = elapsed.count();
  const auto hours = total / 3600;
  const auto minutes = total / 60 % 60;
  const auto seconds = total % 60;
  std::string text;
  if (hours > 0) {
    text += std::to_string(hours) + "h";
  }
  if (hours > 0 || minutes > 0) {
    text += std::to_string(minutes) + "m";
  }
  return text + std::to_string(seconds) + "s";
}

WaitingLine::WaitingLine(std::ostream& err, bool shown, std::string what,
                         host::MonotonicClock clock)
    : err_(err), what_(std::move(what)), clock_(std::move(clock)) {
  if (shown) {
    thread_ = std::thread([this] { Run(); });
  }
}

WaitingLine::~WaitingLine() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (written_) {
    err_ << kReturn << kEraseToEnd << std::flush;
  }
}

void WaitingLine::Run() {
  const auto start = clock_();
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto next = std::chrono::seconds(1);; next += std::chrono::seconds(1)) {
    // Each second counted from the start, so that slow writes do not add up.
    const auto wait = start + next - clock_();
    if (wake_.wait_for(lock, wait, [this] { return done_; })) {
      return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - start);
    err_ << kReturn << "waiting for " << what_ << ": " << ElapsedText(elapsed) << kEraseToEnd
         << std::flush;
    written_ = true;
  }
}

}  // namespace vq::ctl
