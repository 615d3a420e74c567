// Services that reach outside the program's own windows: message boxes, the standard file dialogs, the
// default web browser and the wait cursor. Tests replace them, so that no person is needed.
#pragma once

#include <optional>
#include <string>

#include "platform/base/window_registry.h"

namespace kt4::ui {

// The two buttons of a question box, in the program's language.
struct QuestionButtons {
  std::string yes;
  std::string no;
};

struct MessageBoxRequest {
  WindowHandle owner;  // 0 for none
  std::string caption;
  std::string text;
  // Set for a question: "yes" and "no" buttons instead of OK, "no" the default (Enter, Escape and the
  // close box answer it unless the user moved the focus to "yes").
  std::optional<QuestionButtons> question = std::nullopt;
};

struct FileDialogRequest {
  WindowHandle owner;  // 0 for none
  std::string initial_name;
  std::string filter;
  bool confirm_overwrite = false;  // save dialogs only
};

class Services {
 public:
  virtual ~Services() = default;
  // Every call is made on the user-interface thread.
  // A box with an OK button and no icon; gives the button pressed (IDOK). A question gives IDYES or
  // IDNO.
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  // The chosen file's full path, or nullopt when the user cancelled. `filter` lists the offered file types
  // in the toolkit's form ("Text files (*.txt);;All files (*)"); empty offers every file without a list.
  virtual std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) = 0;
  // A save dialog asks before it replaces an existing file when `confirm_overwrite` is set.
  virtual std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) = 0;
  // Hands the address to the default browser; never through a shell.
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual void SetWaitCursor(bool on) = 0;
};

// The services in use; the desktop's own unless replaced.
Services& GetServices();
// Replaces the services (nullptr restores the desktop's own). The caller keeps ownership.
void SetServices(Services* services);

}  // namespace kt4::ui
