// The toolkit side of a dialog window. Private to the dialog layer (and to the layer's own tests).
#pragma once

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>

#include <array>
#include <map>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/ip_address_widget.h"
#include "platform/ui/thread_handover.h"

class QAction;
class QButtonGroup;
class QEventLoop;
class QMenuBar;
class QSocketNotifier;
class QTimer;

namespace kt4::ui {

// WM_COMMAND: posted commands travel as this message, with the id in the low and the code in the high word.
inline constexpr MessageId kWmCommand = 0x0111;

// A numbered message queued for a window.
class MessageEvent : public QEvent {
 public:
  // Made on the posting thread (see thread_handover.h).
  MessageEvent(MessageId message, std::uintptr_t wparam, std::intptr_t lparam)
      : QEvent(Type()), message(message), wparam(wparam), lparam(lparam) {
    HandOver(this);
  }
  static QEvent::Type Type();
  MessageId message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

struct Dialog::Window : public QDialog {
  // A child panel (kChildPanel with an owner) is a widget inside the owner's client area; every other
  // dialog is a window of its own, owned by `owner_window` when there is one.
  Window(Dialog* owner, Window* owner_window);
  ~Window() override;

  QWidget* Find(int id) const;
  const std::vector<int>* RadioGroup(int first_id) const;
  void CreateControls();
  void AttachMenu(const MenuTemplate& menu);
  QRect DialogUnitsToPixels(int x, int y, int cx, int cy) const;
  void FocusFirstTabStop();
  void PostCommand(int id, int code);
  // Moves the keyboard focus to the dialog itself when `widget` holds it, so that hiding or disabling it
  // does not hand the focus to some other control (a push button would then take Enter).
  void ParkFocusOutside(QWidget* widget);
  bool is_child_panel() const { return panel_owner != nullptr; }
  // A radio group that Tab reaches has its tab stop on its checked button (the first one while none is
  // checked), so that Tab lands on the chosen option, as the desktop platform's dialog manager does.
  static void PlaceRadioTabStop(QButtonGroup* group);

  // Enter: the focused push button, else the default button (when enabled), else IDOK; Escape: IDCANCEL;
  // each as the dialog's key options allow. A child panel takes neither Enter nor Escape from the user;
  // only its code ends it. (An open menu and the menu bar's keyboard mode take their keys first.)
  void keyPressEvent(QKeyEvent* event) override;
  // The close box sends IDCANCEL unless a disabled IDCANCEL button is present, or a child panel runs over
  // the window.
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  // Qt's own ending paths go through the command path instead.
  void done(int) override {}
  void accept() override { PostCommand(IDOK, BN_CLICKED); }
  void reject() override { PostCommand(IDCANCEL, BN_CLICKED); }

  Dialog* owner;
  Window* panel_owner = nullptr;  // the window a child panel sits in
  int panels_running = 0;         // child panels running over this window: it takes no input meanwhile
  WindowHandle handle = 0;
  QWidget* client = nullptr;  // the client area: every control is its child
  QObject* combo_key_filter = nullptr;
  QMenuBar* menu_bar = nullptr;
  std::map<int, QAction*> menu_items;
  std::map<int, QWidget*> controls;
  std::map<int, std::vector<int>> radio_groups;  // first id -> member ids in template order
  std::map<int, QTimer*> timers;
  std::map<int, QSocketNotifier*> watches;
  std::map<int, std::uint32_t> styles;
  int default_button = -1;
  int base_x = 7;
  int base_y = 13;

 private:
  QWidget* CreateControl(const ControlTemplate& c, QRect& rect, QButtonGroup*& group, int& group_leader);
};

// The layer's access to a dialog's private parts.
struct DialogAccess {
  static Dialog::Window* WindowOf(const Dialog* dialog) {
    return dialog != nullptr ? dialog->window_ : nullptr;
  }
};

// The live window with this handle, or nullptr when it has gone. User-interface thread only.
Dialog::Window* WindowOfHandle(WindowHandle handle);
// The widget of a live window, for parenting desktop dialogs; nullptr when the handle is gone.
// User-interface thread only.
QWidget* WidgetOfHandle(WindowHandle handle);

// The live window of `dialog`, or nullptr. User-interface thread only.
inline Dialog::Window* WindowOf(const Dialog* dialog) {
  return DialogAccess::WindowOf(dialog);
}

// Keeps a single-line text field to the first line of what is pasted into it, as the desktop platform's
// single-line edits do: a line break and what follows it never enter the field.
void KeepSingleLine(QLineEdit* edit);

}  // namespace kt4::ui
