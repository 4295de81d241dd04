#include "server/graceful_stop.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vq::server {
namespace {

// Shared with the stop's thread, which a forced stop leaves behind.
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

void StopServing(const log::Logger& log, std::shared_ptr<Serving> serving) {
  auto state = std::make_shared<StopState>();
  // The runtime cancels the calls still running when the deadline passes, but
  // then waits for their handlers; the forced stop below does not wait with it.
  // The task threads use the service until then.
  std::thread stop([state, serving = std::move(serving)] {
    serving->server->Shutdown(std::chrono::system_clock::now() + kGracefulShutdownTimeout);
    std::lock_guard done(state->mu);
    state->done = true;
    state->cv.notify_all();
  });

  std::unique_lock lock(state->mu);
  if (state->cv.wait_for(lock, kGracefulShutdownTimeout, [&] { return state->done; })) {
    lock.unlock();
    log.Debug("GRPC-server has been stopped");
    stop.join();
    return;
  }
  lock.unlock();
  log.Debug("force stop GRPC-server");
  // Give the runtime a moment to cut the remaining calls off from their clients;
  // handlers blocked in child processes are ended by the process exit.
  lock.lock();
  state->cv.wait_for(lock, std::chrono::seconds(2), [&] { return state->done; });
  lock.unlock();
  stop.detach();
}

}  // namespace vq::server
