/*
 * Stands in for the desktop and its user so that real dialogs can run unattended. Requests for
 * boxes, files, links and the wait cursor reach one shared recorder, which notes them under a
 * mutex and answers from fields a test sets. When a modal run starts, an observer compares the
 * dialog's template id with the front of a script queue and, on a match, runs that script inside
 * the dialog. InstallUiTestEnvironment connects recorder and observer to the ui layer and appends
 * gtest listeners that reset state around a test and time it from a second thread.
 */
#include "tests/support/ui_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/ui/application.h"
#include "platform/ui/test_hooks.h"

namespace kt4::tests {

int RecordingServices::ShowMessageBox(const ui::MessageBoxRequest& request) {
  Box box{request.owner, request.caption, request.text, request.question};
  int answer = ui::IDOK;
  {
    std::lock_guard lock(mutex_);
    boxes_.push_back(box);
    if (request.question) {
      // Read before on_box runs, so a callback that changes question_answer affects the next
      // question and not this one.
      answer = question_answer;
    }
  }
  // Called after the lock is released, because a callback that looks at boxes() takes the same
  // mutex, and std::mutex cannot be locked twice by one thread.
  if (on_box) {
    on_box(box);
  }
  return answer;
}

std::optional<std::string> RecordingServices::GetOpenFileName(const ui::FileDialogRequest& request) {
  std::lock_guard lock(mutex_);
  file_dialogs_.push_back(request);
  return open_answer;
}

std::optional<std::string> RecordingServices::GetSaveFileName(const ui::FileDialogRequest& request) {
  std::lock_guard lock(mutex_);
  file_dialogs_.push_back(request);
  return save_answer;
}

std::vector<ui::FileDialogRequest> RecordingServices::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

bool RecordingServices::OpenUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
  return true;
}

void RecordingServices::SetWaitCursor(bool on) {
  std::lock_guard lock(mutex_);
  // Depth is the balance of calls and shows is the running total of "on" calls: on, on, off leaves
  // a depth of 1 and 2 shows.
  wait_cursor_depth_ += on ? 1 : -1;
  wait_cursor_shows_ += on ? 1 : 0;
}

void RecordingServices::Reset() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
  urls_.clear();
  wait_cursor_depth_ = 0;
  wait_cursor_shows_ = 0;
  on_box = nullptr;
  question_answer = ui::IDNO;
  open_answer.reset();
  save_answer.reset();
  file_dialogs_.clear();
}

std::vector<RecordingServices::Box> RecordingServices::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<std::string> RecordingServices::urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

int RecordingServices::wait_cursor_depth() const {
  std::lock_guard lock(mutex_);
  return wait_cursor_depth_;
}

int RecordingServices::wait_cursor_shows() const {
  std::lock_guard lock(mutex_);
  return wait_cursor_shows_;
}

RecordingServices& Recorder() {
  static RecordingServices services;
  return services;
}

// ---------------------------------------------------------------------------------------------------------

namespace {

struct ModalScript {
  int template_id;
  std::function<void(ui::Dialog&)> script;
};
std::deque<ModalScript> modal_scripts;  // user-interface thread only

void OnModalStarted(ui::Dialog& dialog) {
  // Only the front script is compared. A dialog with another template id runs without a script and
  // leaves the queue as it was.
  if (modal_scripts.empty() || modal_scripts.front().template_id != dialog.dialog_template().id) {
    return;
  }
  // Taken off the queue before it is called, because the script may open a nested dialog, and that
  // run has to find the next script at the front.
  auto script = std::move(modal_scripts.front().script);
  modal_scripts.pop_front();
  script(dialog);
}

}  // namespace

int RunModal(ui::Dialog& dialog, const std::function<void(ui::Dialog&)>& script) {
  // Goes in front of scripts queued earlier by OnNextModal. With 9102 already waiting, running
  // 9101 gives the queue 9101, 9102, so the outer dialog gets its own script and the nested one
  // finds 9102.
  modal_scripts.push_front({dialog.dialog_template().id, script});
  return dialog.DoModal();
}

void OnNextModal(int template_id, std::function<void(ui::Dialog&)> script) {
  modal_scripts.push_back({template_id, std::move(script)});
}

int PendingModalScripts() {
  return static_cast<int>(modal_scripts.size());
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // time-out.
  while (!condition()) {
    if (timer.elapsed() > timeout.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents returns at once when nothing is pending, so this sleep keeps the loop from
    // spinning on the processor.
    QThread::msleep(1);
  }
  return true;
}

void Pump(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Watchdog: a test that leaves a modal run open (or never ends one) would hang CI. After the time limit
// the watchdog ends every modal run, which lets the test go on and fail; if it is still stuck a while
// later, the whole process ends with an error.

namespace {

std::atomic<bool> watchdog_fired{false};

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  Watchdog() {
    const char* limit = std::getenv("KT4_TEST_WATCHDOG_SECONDS");
    // atoi gives 0 for text that is not a number, so "abc" and "0" both become a limit of 1
    // second; an unset variable gives 30.
    seconds_ = limit != nullptr ? std::max(1, std::atoi(limit)) : 30;
    // Started in the constructor body, when the members Run() reads have all been initialised.
    thread_ = std::thread([this] { Run(); });
  }
  ~Watchdog() override {
    {
      // The lock must be released before join(), since Run() needs the mutex to wake up and see
      // quit_.
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    watchdog_fired = false;
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    armed_ = true;
    wake_.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    {
      std::lock_guard lock(mutex_);
      armed_ = false;
    }
    // Scripts whose dialog never opened are dropped here, or they would run in a later test that
    // uses the same template id.
    modal_scripts.clear();
    if (watchdog_fired) {
      ADD_FAILURE() << "the watchdog had to end modal runs left open by this test";
    }
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!armed_) {
        wake_.wait(lock);
        continue;
      }
      // Goes on only when the deadline has passed with a test still armed. A wake-up for a new
      // test or for quitting loops back and reads the state again.
      if (wake_.wait_until(lock, deadline_) != std::cv_status::timeout || !armed_) {
        continue;
      }
      std::fprintf(stderr, "watchdog: %s still running after %d s; ending its modal runs\n", name_.c_str(),
                   seconds_);
      watchdog_fired = true;
      ui::test_hooks::EndAllModalRuns(-1);
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Allows 10 more seconds for the ended runs to unwind. The result is that of the predicate,
      // so false means the time ran out with the test still armed.
      if (wake_.wait_until(lock, deadline_, [this] { return !armed_ || quit_; })) {
        continue;
      }
      std::fprintf(stderr, "watchdog: %s is stuck; giving up\n", name_.c_str());
      std::fflush(stderr);
      // Leaves without running destructors or exit handlers, which could block while the main
      // thread is stuck.
      std::_Exit(3);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::chrono::steady_clock::time_point deadline_;
  std::string name_;
  int seconds_ = 60;
  bool armed_ = false;
  bool quit_ = false;
};

class ResetServices : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { Recorder().Reset(); }
};

// Every test starts with an empty settings folder of its own, which is its state folder too: nothing
// remembered or journalled by an earlier test (or by the person running the tests) reaches it, and
// nothing it remembers or journals is left behind.
class FreshSettings : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/kt4-test-config-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder_ = pattern;
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

}  // namespace

bool WatchdogFired() {
  return watchdog_fired;
}

void InstallUiTestEnvironment() {
  ui::SetServices(&Recorder());
  ui::test_hooks::SetModalStartObserver(OnModalStarted);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  // gtest takes ownership of appended listeners. It calls OnTestStart in this order and OnTestEnd
  // in reverse, so the watchdog disarms before the settings folder is removed.
  listeners.Append(new ResetServices);
  listeners.Append(new FreshSettings);
  listeners.Append(new Watchdog);
}

}  // namespace kt4::tests
