// A worker thread that can be joined from the user-interface thread.
//
// Workers of the dialogs call the user-interface thread synchronously (control operations, message boxes:
// the caller waits until that thread has carried the call out). A user-interface thread that simply
// joined such a worker would wait for a worker that waits for it. A join made on a thread that serves
// such calls (the dialog layer registers one with SetJoinPump) therefore keeps serving them until the
// worker has ended. Qt-free, so that the discovery client uses it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kt4::sync {

// `serves_here` tells whether the calling thread is the one whose pending calls `serve` carries out;
// `serve` runs the calls waiting for that thread, if any, and returns at once otherwise. The dialog layer
// installs them once; null functions remove them.
void SetJoinPump(std::function<bool()> serves_here, std::function<void()> serve);

class Worker {
 public:
  Worker() = default;
  ~Worker();  // joins a worker still running
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `body` on a new thread. False (and nothing started) when a worker runs already or no thread
  // can be created.
  bool Start(std::function<void()> body);
  // Waits until the body has returned; a no-op when none was started. On the thread of the join pump it
  // keeps serving that thread's pending calls while it waits.
  void Join();
  // Whether a started body has returned (true when none was started).
  bool Finished() const;
  bool Started() const { return thread_.joinable(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kt4::sync
