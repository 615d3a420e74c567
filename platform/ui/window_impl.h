// The toolkit side of a dialog window. Private to the dialog layer (and to the layer's own tests).
#pragma once

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/ip_address_widget.h"
#include "platform/ui/thread_handover.h"

class QAbstractItemView;
class QAction;
class QButtonGroup;
class QEventLoop;
class QLabel;
class QMenuBar;
class QScrollArea;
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
  bool is_resizable() const;
  // Sizes the window for its client area and menu bar on the screen it is shown on (window_geometry.cpp):
  // a window larger than the screen's available area shows its client area in a scroll area, in a window
  // that fits; a resizable one may grow beyond its template but never shrinks below it (or the screen).
  void ApplyGeometry();
  // The window's remembered size, position and maximised state (see Dialog::SetPlacementKey): taken back
  // (a place that no screen shows any more is moved onto one), and stored again.
  void RestorePlacement(const std::string& key);
  void StorePlacement(const std::string& key);
  // The part of the client area that is on screen, in client coordinates: all of it unless it scrolls.
  QRect VisibleClientRect() const;
  // Where a context menu asked for by the user opens: at the pointer after a click, at the control for the
  // keyboard's menu key. Global coordinates.
  QPoint popup_at;
  void FocusFirstTabStop();
  void PostCommand(int id, int code);
  // A list notification with its row or column (Dialog::MapListNotify), carried out now.
  void NotifyList(int id, int code, int index);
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
  void resizeEvent(QResizeEvent* event) override;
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
  // How much larger than its template's the dialog font is, because the desktop's font is larger than the
  // toolkit's own (1 without desktop settings). Column widths given in pixels grow by it too.
  double scale = 1.0;
  QSize template_client;            // the client area as the template sizes it, pixels
  QScrollArea* scroller = nullptr;  // set when the client area is larger than the screen allows
  // Controls that follow a resizable window's extra room: their place at the template's size and styles.
  struct Anchored {
    QWidget* widget;
    QRect rect;
    std::uint32_t style;
  };
  std::vector<Anchored> anchored;

 private:
  QWidget* CreateControl(const ControlTemplate& c, QRect& rect, QButtonGroup*& group, int& group_leader);
  // The client area and the menu bar placed in the window as it is now; the anchored controls follow.
  void PlaceClient();
  void FollowClientSize();
  // A static just before an edit, combo box, list, list view or address control labels it.
  void TieLabel(const ControlTemplate& c, QWidget* widget, QLabel* label_before);
  bool eventFilter(QObject* watched, QEvent* event) override;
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

// How much larger than the toolkit's own default font the desktop's font is (at least 1): the factor by which
// dialogs grow on a desktop with a larger font (window_geometry.cpp).
double DesktopFontScale();

// Ctrl+C and the context menu of a list view or list box of `window` (lists.cpp).
void AddListUserActions(Dialog::Window* window, QAbstractItemView* list, int id);

// What assistive technology is told about the layer's own widgets (accessibility.cpp): the address
// control as one named group of four numbered fields. The application object installs it.
void InstallAccessibility();
void RemoveAccessibility();

// A label's text as the user reads it: "&&" is one "&", and a single "&" marks the mnemonic's letter.
QString WithoutMnemonic(const QString& text);

// Gives the control that `label` labels the label's text (without its mnemonic) as its accessible name.
void NameByLabel(QLabel* label);

// Keeps a single-line text field to the first line of what is pasted into it, as the desktop platform's
// single-line edits do: a line break and what follows it never enter the field.
void KeepSingleLine(QLineEdit* edit);

}  // namespace kt4::ui
