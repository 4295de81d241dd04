// The line that shows a task call waiting for its answer on a terminal, on
// standard error, rewritten each second and cleared when the answer comes:
//
//   waiting for InstallNodeComponents install-7: 1m12s
//
//   {
//     WaitingLine line(std::cerr, isatty(2) && !json, "InstallNodeComponents install-7",
//                      host::SteadyClock);
//     status = stub->InstallNodeComponents(&ctx, task, &response);
//   }  // the line is gone before the answer is printed
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "host/host_env.h"

namespace vq::ctl {

// "12s", "1m12s", "2h0m5s": whole seconds, as Go prints a duration.
std::string ElapsedText(std::chrono::seconds elapsed);

class WaitingLine {
 public:
  // Shows nothing unless `shown`; otherwise writes to `err` from a thread of its
  // own, first after one second, until destroyed. Nothing else may write to `err`
  // meanwhile.
  WaitingLine(std::ostream& err, bool shown, std::string what, host::MonotonicClock clock);
  ~WaitingLine();
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

 private:
  void Run();

  std::ostream& err_;
  std::string what_;
  host::MonotonicClock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool written_ = false;
  std::thread thread_;
};

}  // namespace vq::ctl
