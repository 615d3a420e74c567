// The user-interface thread and the application object.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

namespace kt4::ui {

// Caption of every message box of the program.
inline constexpr const char* kAppTitle = "KT4Config";

// Owns the toolkit's application object; create one on the thread that will run every dialog (the
// user-interface thread), before any dialog.
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lets a stop signal end the program as its windows would be closed: while a StopSignals scope lives
// (platform/base/stop_signals.h), once SIGINT, SIGTERM or SIGHUP has come, every message box and file
// dialog is dismissed and every modal run ends with IDCANCEL, the innermost first, so that each dialog
// closes as its close box closes it (the USB dialog logs its console out). Looks a few times a second.
// User-interface thread, after the Application is made.
void EndRunsOnStopSignal();

// Qt's own texts (the file dialogs, the text fields' context menus, standard buttons) in the program's
// language (kt4::MessageLanguage), from the toolkit's translations that the system installs. The application
// object loads them; a test that changes the language loads them again. False when the language needs a
// translation that is not installed (English needs none).
bool LoadToolkitTranslations();

// The name of the desktop entry that the desktop matches the program's windows to (its app id).
inline constexpr const char* kDesktopFileName = "kt4config";

// True on the user-interface thread.
bool IsUiThread();

// Runs `fn` on the user-interface thread and waits for it; runs it at once when called on that thread.
// The user-interface thread serves such calls in any event loop it runs, modal runs included.
void InvokeOnUiThread(const std::function<void()>& fn);

// Runs `fn` on the user-interface thread later, without waiting for it, as a posted message would. Any
// thread; dropped when there is no application.
void PostToUiThread(std::function<void()> fn);

// Same, for a function with a result.
template <typename F>
auto CallOnUiThread(F&& fn) -> decltype(fn()) {
  using Result = decltype(fn());
  if constexpr (std::is_void_v<Result>) {
    InvokeOnUiThread(fn);
  } else {
    Result result{};
    InvokeOnUiThread([&] { result = fn(); });
    return result;
  }
}

}  // namespace kt4::ui
