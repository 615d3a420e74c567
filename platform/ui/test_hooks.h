// Hooks for tests that drive dialogs and for the template renderer: see modal runs start, end runs left
// open by a broken test, and reach a window's widgets.
#pragma once

#include <functional>

class QWidget;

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

// The dialog's window and the widget of one of its controls, or nullptr when there is none.
// User-interface thread.
QWidget* WindowWidget(const Dialog& dialog);
QWidget* ControlWidget(const Dialog& dialog, int id);

}  // namespace kt4::ui::test_hooks
