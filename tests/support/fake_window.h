// A window for tests and benchmarks: registered with the window registry, it records every message posted to
// it, and lets a thread wait for the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/window_registry.h"

namespace kt4::tests {

// The message that the tests' searches have their window notified with: the discovery client posts
// whatever number its caller hands it.
inline constexpr MessageId kSearchMessage = kWmApp + 2;

class FakeWindow {
 public:
  struct Post {
    MessageId message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
  };

  FakeWindow() {
    handle_ =
        WindowRegistry::Register([this](MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
          std::lock_guard lock(mutex_);
          posts_.push_back({message, wparam, lparam});
          posted_.notify_all();
        });
  }
  ~FakeWindow() { Close(); }
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;

  WindowHandle handle() const { return handle_; }
  void Close() { WindowRegistry::Unregister(handle_); }

  // Waits until more than `seen` posts have arrived; false on time-out.
  bool WaitForPostsBeyond(std::size_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return posts_.size() > seen; });
  }

  std::vector<Post> Posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  WindowHandle handle_ = 0;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Post> posts_;
};

}  // namespace kt4::tests
