// Helpers for tests that run real dialogs offscreen: recorded desktop services, scripted modal runs,
// waiting with the event loop running, and a watchdog that ends modal runs a broken test left open.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/services.h"

namespace kt4::tests {

// Desktop services that record what the program asked for and answer at once.
class RecordingServices : public ui::Services {
 public:
  struct Box {
    WindowHandle owner;
    std::string caption;
    std::string text;
    std::optional<ui::QuestionButtons> question;  // set for a yes/no question
  };

  int ShowMessageBox(const ui::MessageBoxRequest& request) override;
  std::optional<std::string> GetOpenFileName(const ui::FileDialogRequest& request) override;
  std::optional<std::string> GetSaveFileName(const ui::FileDialogRequest& request) override;
  bool OpenUrl(const std::string& url) override;
  void SetWaitCursor(bool on) override;

  void Reset();
  std::vector<Box> boxes() const;
  std::vector<std::string> urls() const;
  int wait_cursor_depth() const;
  int wait_cursor_shows() const;

  // Called on the user-interface thread when a box is shown, before it "closes".
  std::function<void(const Box&)> on_box;
  // How the "user" answers a question box: IDNO (the default button) unless a test says otherwise.
  int question_answer = ui::IDNO;
  // Answers of the file dialogs (nullopt: the user cancels), and what they were asked, in order.
  std::optional<std::string> open_answer;
  std::optional<std::string> save_answer;
  std::vector<ui::FileDialogRequest> file_dialogs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  std::vector<std::string> urls_;
  std::vector<ui::FileDialogRequest> file_dialogs_;
  int wait_cursor_depth_ = 0;
  int wait_cursor_shows_ = 0;
};

// The services installed by the test main.
RecordingServices& Recorder();

// Runs `dialog` modally and calls `script` from inside the run (on the user-interface thread, once the
// run's loop is going). The script, or something it triggers, must end the run. Gives the end code.
int RunModal(ui::Dialog& dialog, const std::function<void(ui::Dialog&)>& script);

// When the next modal run of a dialog built from template `template_id` starts, `script` runs inside it.
// Scripts queue up in order, so a test can prepare several nested runs in advance.
void OnNextModal(int template_id, std::function<void(ui::Dialog&)> script);
// Scripts still waiting for their run (a test that expected a dialog to open checks this is 0).
int PendingModalScripts();

// Processes events until `condition` holds or the time-out passes (wall time); true if it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// Processes events for the given wall time.
void Pump(std::chrono::milliseconds duration);

// True when the watchdog had to end stray modal runs during the current test.
bool WatchdogFired();

// Installs the recorded services, the modal-run observer and the watchdog; the test main calls it once
// the application object exists.
void InstallUiTestEnvironment();

}  // namespace kt4::tests
