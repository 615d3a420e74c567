// Hooks for tests that drive dialogs: see modal runs start, and end runs left open by a broken test.
#pragma once

#include <functional>

namespace kt4::ui {
class Dialog;
}

namespace kt4::ui::test_hooks {

// Called on the user-interface thread from inside each modal run, once the run's loop is going (so the
// observer may drive the dialog and even open nested runs). nullptr removes the observer.
void SetModalStartObserver(std::function<void(Dialog&)> observer);

// Number of modal runs under way (nested runs count each). Any thread.
int ModalRunCount();
// The innermost running dialog, or nullptr. User-interface thread.
Dialog* InnermostModalDialog();
// Ends every modal run under way with `result`; gives how many were asked to end. Any thread.
int EndAllModalRuns(int result);

}  // namespace kt4::ui::test_hooks
