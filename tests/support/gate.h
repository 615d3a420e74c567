// Holding a thread of the code under test at a chosen point (inside a write to an adapter, a settle hook,
// a write to standard output) until the test lets it go, so that the test can look at the program while
// that thread is away. A hold lasts at most kLivenessLimit: a thread that a broken program or test never
// lets go fails the test with a message naming the gate, and goes on, instead of hanging the test until
// its time limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kt4::tests {

// Far beyond anything a loaded machine needs when all is well: the limit only turns a hang into a failure.
inline constexpr std::chrono::seconds kLivenessLimit{20};

// Waits until `condition` holds, looking every millisecond; false after `limit`. For a flag that another
// thread sets, where the test would otherwise spin on it without end.
inline bool HoldsWithin(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = kLivenessLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Gate {
 public:
  // `what` names the place where threads are held, for the failure message.
  explicit Gate(std::string what) : what_(std::move(what)) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The held thread: waits until the gate is open, or a Release() is there for it (each lets one wait
  // pass). After kLivenessLimit it fails the test and passes all the same; false then.
  bool Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    const bool let_go = changed_.wait_for(lock, kLivenessLimit, [this] { return open_ || permits_ > 0; });
    if (!let_go) {
      ADD_FAILURE() << "a thread was held " << kLivenessLimit.count() << " s at " << what_
                    << " and nothing let it go";
    } else if (!open_) {
      --permits_;
    }
    return let_go;
  }

  // The test: lets the next held thread (or the next to come) pass once.
  void Release() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  // Lets every held thread pass, now and from now on.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Whether a thread has come to the gate (it may have passed since).
  bool Reached() {
    std::lock_guard lock(mutex_);
    return arrived_ > 0;
  }
  // Waits until a thread has come to the gate; false after `limit`.
  bool WaitUntilReached(std::chrono::milliseconds limit = kLivenessLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return arrived_ > 0; });
  }

 private:
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int permits_ = 0;
  int arrived_ = 0;
};

}  // namespace kt4::tests
