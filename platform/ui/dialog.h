// The dialog layer: modal dialogs built from templates, controls reached by id, data exchange, commands
// and numbered messages, with the keyboard and threading semantics that the program's dialogs rely on.
//
// A Dialog object outlives its window: the window (and its controls) exists only during DoModal(), as on
// the desktop platform that this layer replaces, so one object can be run modally again and again.
//
// Threads: a Dialog is created, run and destroyed on the user-interface thread. Control operations,
// EndDialog() and MessageBox() may also be called from worker threads; such a call is carried out by the
// user-interface thread while the worker waits, as a cross-thread window message would be. The
// user-interface thread must therefore never wait for a worker that may be inside such a call unless it
// keeps processing events (a modal run does).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/window_registry.h"
#include "platform/ui/dialog_template.h"

namespace kt4::ui {

// End codes and the command ids that Enter and Escape send.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// The answers of a question box.
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Notification codes carried with a command.
inline constexpr int BN_CLICKED = 0;      // button clicked (also menu commands)
inline constexpr int CBN_SELCHANGE = 1;   // combo box: the user chose another entry
inline constexpr int CBN_EDITCHANGE = 5;  // combo box: the user typed in the text field
inline constexpr int LBN_SELCHANGE = 1;   // list box: the user chose another line
inline constexpr int EN_CHANGE = 0x300;   // edit: the user changed the text
inline constexpr int NM_DBLCLK = 0xFFFD;  // list view: the user double-clicked a row (-3 in 16 bits)
// Notifications that carry a row or a column (see Dialog::MapListNotify).
inline constexpr int NM_RCLICK = 0xFFFB;        // list view: the user asked for a row's context menu (-5)
inline constexpr int LVN_COLUMNCLICK = 0xFF94;  // list view: the user clicked a column's header (-108)

// Keys of the desktop that a dialog may map to a command (see Dialog::MapStandardKey).
enum class StandardKey {
  kQuit,  // Ctrl+Q on this desktop
  kFind,  // Ctrl+F
};

// The desktop's clipboard gets `text` (what Ctrl+V then pastes elsewhere). Any thread.
void SetClipboardText(std::string_view text);

class Dialog;

// A control of a dialog's window, by id. It reaches its widget through the window's handle, which is never
// reused: once that window has gone, every operation does nothing and gives an empty or negative result, as
// a call on a dead window handle does. The same holds for an unknown id or a control of another kind. A
// control object may therefore outlive its window (a worker may still hold it) and be bound again to the
// next window of the same dialog.
class Control {
 public:
  Control() = default;
  Control(WindowHandle window, int id) : window_(window), id_(id) {}
  // The dialog's window at this moment (none when it has no window).
  Control(const Dialog* dialog, int id);

  int id() const { return id_; }
  WindowHandle window_handle() const { return window_; }
  bool Exists() const;
  void Enable(bool enable);
  bool IsEnabled() const;
  // Shows or hides the control itself; IsVisible() reports that flag, whether the window is on screen or not.
  void Show(bool show);
  bool IsVisible() const;
  void SetFocus();
  bool HasFocus() const;
  // The window text: a label's or button's text, an edit's contents, a combo box's text field, an IP
  // address control's dotted text. A label tied to the control after it (dialog_template.h) reads as the
  // user reads it, without the '&' of its mnemonic.
  void SetText(std::string_view text);
  std::string GetText() const;
  // Paints the control now, so that a change is on screen before a blocking wait.
  void Redraw();
  // The desktop's fixed-width font at the dialog font's size, so that text aligned in columns stays so.
  void SetFixedPitchFont();
  bool HasFixedPitchFont() const;

 protected:
  WindowHandle window_ = 0;
  int id_ = -1;
};

class Button : public Control {
 public:
  using Control::Control;
  // As a user's click: nothing happens when the button is disabled or hidden.
  void Click();
  // Radio buttons: checked state.
  void SetCheck(bool checked);
  bool GetCheck() const;
};

class Edit : public Control {
 public:
  using Control::Control;
  void SetLimitText(int max_chars);
  int GetLimitText() const;
  // Selects the characters from `start` to `end` (-1: to the end of the text).
  void SetSel(int start, int end);
};

class ComboBox : public Control {
 public:
  using Control::Control;
  // Adds at the end, or at its alphabetical place in a sorted combo; gives the index, -1 on failure.
  int AddString(std::string_view text);
  int InsertString(int index, std::string_view text);
  int DeleteString(int index);  // gives the number of entries left, -1 for a bad index
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;     // -1 when nothing is selected
  int SetCurSel(int index);  // -1 clears the selection and the text field; gives the index or -1
  std::string GetLBText(int index) const;
  int FindStringExact(std::string_view text) const;
  // As a user's choice from the list: selects the entry and sends CBN_SELCHANGE.
  void SelectByUser(int index);
};

// Ctrl+C copies the current line; the context menu offers copying it or every line.
class ListBox : public Control {
 public:
  using Control::Control;
  int AddString(std::string_view text);
  int InsertString(int index, std::string_view text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  std::string GetText(int index) const;
  int GetCurSel() const;
  int SetCurSel(int index);
};

// Ctrl+C copies the selected rows (GetRowText, one a line). A click on a column's header sends
// LVN_COLUMNCLICK with the column; the context menu's mouse button or key sends NM_RCLICK with the row it
// asks for (selected first), or -1 when it is below the last row (see Dialog::MapListNotify).
class ListView : public Control {
 public:
  using Control::Control;
  enum class Align { kLeft, kCenter, kRight };
  // Widths are pixels at the template's font size: on a desktop with a larger font they grow with the
  // dialog (and read back as given).
  int InsertColumn(int column, std::string_view title, int width_px, Align align = Align::kLeft);
  int GetColumnCount() const;
  std::string GetColumnTitle(int column) const;
  int GetColumnWidth(int column) const;
  bool SetColumnWidth(int column, int width_px);
  // The arrow in a column's header that shows the rows' order; -1 shows none. It orders nothing itself.
  void SetSortIndicator(int column, bool ascending);
  // Scrolls the list so that the row is in view.
  bool EnsureVisible(int item);
  // The row's texts, column by column, separated by tabs (as a spreadsheet takes them); empty for a bad row.
  std::string GetRowText(int item) const;
  void SetFullRowSelect(bool full_row);
  int InsertItem(int index, std::string_view text);  // gives the new row's index, -1 on failure
  bool SetItemText(int item, int column, std::string_view text);
  std::string GetItemText(int item, int column) const;  // empty for a bad row or column
  int GetItemCount() const;
  bool DeleteItem(int item);
  bool DeleteAllItems();
  bool SetItemData(int item, std::uintptr_t data);
  std::uintptr_t GetItemData(int item) const;  // 0 for a bad row
  // The first selected row after `start` (-1 searches from the top); -1 when none.
  int GetNextSelected(int start) const;
  bool SetItemState(int item, bool selected, bool focused);
  bool IsItemSelected(int item) const;
  bool IsItemFocused(int item) const;
  // Redraw switch: while off, changes are not painted; switching it on repaints the list.
  void SetRedraw(bool redraw);
};

class IpAddressControl : public Control {
 public:
  using Control::Control;
  using Bytes = std::array<std::uint8_t, 4>;  // first byte = leftmost field
  void SetAddress(const Bytes& bytes);
  // Blank fields read as 0; gives the number of fields that are not blank.
  int GetAddress(Bytes& bytes) const;
  void ClearAddress();
  bool IsBlank() const;
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  void SetRange(int low, int high);
  // Positions outside the range are held at its ends; gives the previous position.
  int SetPos(int position);
  int GetPos() const;
};

// The menu bar of a dialog's window, by the window's handle (as Control).
class Menu {
 public:
  Menu() = default;
  explicit Menu(WindowHandle window) : window_(window) {}
  bool Exists() const;
  // Enabled, or disabled and grayed.
  void EnableItem(int id, bool enable);
  bool IsItemEnabled(int id) const;
  // As a user's choice: sends the item's command when it is enabled.
  void Choose(int id);

 private:
  WindowHandle window_ = 0;
};

// Moves values between a dialog's members and its controls, one direction per run. A dialog lists its
// bindings once, in DoDataExchange().
class DataExchange {
 public:
  DataExchange(Dialog* dialog, bool saving);
  bool saving() const { return saving_; }
  bool failed() const { return failed_; }

  // The control's window text.
  void Text(int id, std::string& value);
  // Index of the checked button in the radio group that starts at `first_id`; -1 for none.
  void Radio(int first_id, int& index);
  // Binds a typed control object to its control.
  template <typename ControlType>
  void Bind(int id, ControlType& control) {
    control = ControlType(window_, id);
  }
  // Edit length limit: applied to the control when loading, checked when saving.
  void MaxChars(int id, const std::string& value, int max_chars);

 private:
  WindowHandle window_;
  bool saving_;
  bool failed_ = false;
};

// Ends every modal run under way with `result`, the innermost first; gives how many were asked to end.
// Any thread.
int EndEveryModalRun(int result);

// Identifies one modal run of a dialog (see Dialog::PrepareModal); 0 is none.
using RunToken = std::uint64_t;

class Dialog {
 public:
  explicit Dialog(const DialogTemplate& dialog_template, Dialog* parent = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Reserves the next modal run and gives its token. A worker that is to end that run is handed the token
  // before the run starts: its EndRun takes effect whether it comes before the run is on screen or during
  // it, and a late or second request (an earlier run's token, or the same token again) does nothing.
  // User-interface thread; gives 0 while a run of this dialog is under way.
  RunToken PrepareModal();
  // Creates the window, runs it modally until the run is ended, destroys the window and gives the end code.
  // Runs the prepared run, or prepares one itself.
  int DoModal();
  // Ends the run of `token` with `result` (see PrepareModal). Any thread.
  void EndRun(RunToken token, int result);
  // Ends the run prepared or under way with `result`; nothing when there is none. Any thread.
  void EndDialog(int result);

  // The window's handle while it exists, else 0. Any thread.
  WindowHandle GetSafeHwnd() const;
  bool HasWindow() const { return GetSafeHwnd() != 0; }
  const DialogTemplate& dialog_template() const { return template_; }
  Dialog* parent() const { return parent_; }

  // Moves data between members and controls (save = controls to members). False when a check failed.
  bool UpdateData(bool save);

  // Queues a numbered message for this window (dropped when the window is gone).
  bool PostMessage(MessageId message, std::uintptr_t wparam, std::intptr_t lparam);
  // Carries out a command now, as a click or menu choice would: the message map first, then the
  // standard handling of IDOK and IDCANCEL.
  void SendCommand(int id, int code = BN_CLICKED);

  // A message box owned by this window: OK button, no icon. Any thread. Gives the button pressed.
  int MessageBox(std::string_view text, std::string_view caption);
  // A question owned by this window, with the buttons `yes` and `no` (texts in the program's language);
  // "no" is the default, and Escape or the close box answer it. Any thread. Gives IDYES or IDNO.
  int AskYesNo(std::string_view text, std::string_view caption, std::string_view yes, std::string_view no);
  // The desktop's open and save file dialogs, owned by this window; the chosen file's full path, or nullopt
  // when the user cancelled. `filter` lists the file types the dialog offers ("Text files (*.txt);;All
  // files (*)"); empty offers all files without a list. A bare `initial_name` (no '/') starts in the folder
  // of the last file chosen in either dialog, remembered between runs (settings.h). Any thread.
  std::optional<std::string> GetOpenFileName(std::string_view initial_name, std::string_view filter);
  std::optional<std::string> GetSaveFileName(std::string_view initial_name, std::string_view filter,
                                             bool confirm_overwrite);

  void SetTimer(int timer_id, int period_ms);
  void KillTimer(int timer_id);

  // Calls `handler` on the user-interface thread each time the descriptor `fd` is readable (a device
  // monitor's socket, say), while the window exists: the watch goes with the window, or at StopWatching.
  // The handler must take what is waiting, or it is called again at once. `watch_id` names the watch as a
  // timer's id does; a second watch of the same id replaces the first. User-interface thread.
  void WatchReadable(int watch_id, int fd, std::function<void()> handler);
  void StopWatching(int watch_id);

  // Attaches a menu bar built from a template; false if the template is null.
  bool SetMenu(const MenuTemplate* menu);
  // Shows `popup` as a context menu where the user asked for one (at the pointer, or at the list's row for
  // the keyboard's menu key) and waits for the choice: the chosen item's id, 0 when the menu was closed
  // without one. Items in `disabled` are shown grayed. User-interface thread, while the window exists.
  int TrackPopupMenu(const PopupTemplate& popup, std::span<const int> disabled = {});
  Menu GetMenu() { return Menu(GetSafeHwnd()); }
  // Window icon from XPM data.
  void SetIcon(const char* const* xpm);
  // The busy cursor (the arrow with a clock: the window still works) over this dialog's window only, or
  // the window's own cursor again. User-interface thread.
  void SetBusyCursor(bool on);

  Control GetDlgItem(int id) { return Control(GetSafeHwnd(), id); }

  struct Window;  // the toolkit's side, private to the dialog layer

 protected:
  // Called once the controls exist; the base moves the members to the controls. Return true to have the
  // focus put on the first control that takes it.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& dx);
  // Standard handling of IDOK: take the data from the controls, then end with IDOK.
  virtual void OnOK();
  // Standard handling of IDCANCEL: end with IDCANCEL.
  virtual void OnCancel();
  // The window is about to be destroyed: its handle, its controls, posts to it and message boxes owned by
  // it still work.
  virtual void OnDestroy() {}
  virtual void OnTimer(int timer_id);

  // Keyboard conventions, set by the derived class's constructor. The defaults are the desktop
  // platform's: Escape sends IDCANCEL; Enter presses the focused push button, and with the focus anywhere
  // else (an edit, a combo box, a list, an address control, no control) the default button, or sends
  // IDOK when there is none.
  // Off: Escape does nothing; the close box and a cancel button still send IDCANCEL. For a main window
  // that a stray Escape must not end.
  void SetEscapeCancels(bool cancels) { escape_cancels_ = cancels; }
  // Off: Enter presses only a focused push button and does nothing anywhere else. For a dialog whose
  // default button must never be pressed by an Enter meant to finish a field.
  void SetEnterPressesDefault(bool presses) { enter_presses_default_ = presses; }
  // `key` sends `command_id` (BN_CLICKED) while the window is the active one, whatever has the focus.
  void MapStandardKey(StandardKey key, int command_id) { standard_keys_.emplace_back(key, command_id); }
  // A resizable window's size, position and maximised state are kept in the settings file under
  // "<key>/geometry": restored when the window opens (onto a screen, should none show the place any more)
  // and stored when it closes.
  void SetPlacementKey(std::string key) { placement_key_ = std::move(key); }

  // Message map, filled by the derived class's constructor.
  void MapCommand(int id, std::function<void()> handler) { MapNotify(id, BN_CLICKED, std::move(handler)); }
  void MapNotify(int id, int code, std::function<void()> handler);
  void MapMessage(MessageId message, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler);
  // A list notification that carries a row or a column: NM_RCLICK, LVN_COLUMNCLICK.
  void MapListNotify(int id, int code, std::function<void(int index)> handler);

 private:
  friend struct Window;
  friend struct DialogAccess;
  void DispatchMessage(MessageId message, std::uintptr_t wparam, std::intptr_t lparam);
  void DispatchTimer(int timer_id) { OnTimer(timer_id); }
  void SendListNotify(int id, int code, int index);
  bool CallInitDialog() { return OnInitDialog(); }
  void CallDestroy() { OnDestroy(); }

  // The steps of DoModal.
  Window* CreateWindow();
  bool StartRun(Window* window, RunToken token, void* loop, int* early_result);
  int LoopRun(Window* window, void* loop);
  void DestroyWindow(Window* window);

  struct RunState;
  const DialogTemplate& template_;
  Dialog* parent_;
  Window* window_ = nullptr;       // user-interface thread only
  std::shared_ptr<RunState> run_;  // shared with end requests on their way to the run's thread
  std::map<std::pair<int, int>, std::function<void()>> commands_;
  std::map<MessageId, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)>> messages_;
  std::map<std::pair<int, int>, std::function<void(int)>> list_notifies_;
  std::string placement_key_;
  const char* const* icon_xpm_ = nullptr;
  bool escape_cancels_ = true;
  bool enter_presses_default_ = true;
  std::vector<std::pair<StandardKey, int>> standard_keys_;
};

}  // namespace kt4::ui
