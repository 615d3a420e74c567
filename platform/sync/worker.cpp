#include "platform/sync/worker.h"

#include <exception>
#include <utility>

namespace kt4::sync {
namespace {

// Guarded by pump_mutex; copied out before use so that a pump never runs under the lock.
std::mutex pump_mutex;
std::function<bool()> pump_serves_here;
std::function<void()> pump_serve;

// How often a join on the pump's thread looks for calls to serve. The calls are rare (a worker's status
// texts and message boxes), so a short poll costs nothing and needs no wake-up channel of its own.
constexpr std::chrono::milliseconds kPumpInterval{2};

}  // namespace

void SetJoinPump(std::function<bool()> serves_here, std::function<void()> serve) {
  std::lock_guard lock(pump_mutex);
  pump_serves_here = std::move(serves_here);
  pump_serve = std::move(serve);
}

Worker::~Worker() {
  Join();
}

bool Worker::Start(std::function<void()> body) {
  if (thread_.joinable()) {
    return false;
  }
  try {
    auto state = std::make_shared<State>();
    thread_ = std::thread([state, body = std::move(body)] {
      body();
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    });
    state_ = std::move(state);
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for its state
    return false;
  }
  return true;
}

bool Worker::Finished() const {
  if (!state_) {
    return true;
  }
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void Worker::Join() {
  if (!thread_.joinable()) {
    return;
  }
  std::function<bool()> serves_here;
  std::function<void()> serve;
  {
    std::lock_guard lock(pump_mutex);
    serves_here = pump_serves_here;
    serve = pump_serve;
  }
  if (serves_here && serve && serves_here()) {
    std::unique_lock lock(state_->mutex);
    while (!state_->done) {
      lock.unlock();
      serve();
      lock.lock();
      state_->done_cv.wait_for(lock, kPumpInterval, [this] { return state_->done; });
    }
  }
  thread_.join();
  state_.reset();
}

}  // namespace kt4::sync
