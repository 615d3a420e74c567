// The dialog layer's modal runs, keyboard semantics, data exchange, messages, timers and menus.
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::PressKey;
using kt4::tests::Pump;
using kt4::tests::Recorder;
using kt4::tests::RunModal;
using kt4::tests::WaitUntil;

// Runs real dialogs made from small templates and checks what reaches them. The subclasses here
// record commands, messages or timer ticks, or hold the values that the controls exchange; a
// script given to RunModal acts on the dialog while it is on screen, and the record is compared
// inside the run or after it. A run blocks until something ends it: the script, a key, a timer or
// the dialog's own initialisation. For a run started inside another one, OnNextModal registers a
// script under the template's id before DoModal is called.
constexpr int kEdit = 100;
constexpr int kDefaultButton = 10;
constexpr int kOtherButton = 11;

// The edit comes first and takes the focus in most key cases; button 10 carries kDefault, so Enter
// in the edit goes to it.
const ControlTemplate kWithDefault[] = {
    {kEdit, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kDefaultButton, ControlKind::kPushButton, "&Default", 5, 20, 40, 14, kTabStop | kDefault},
    {kOtherButton, ControlKind::kPushButton, "Other", 50, 20, 40, 14, kTabStop},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 95, 20, 40, 14, kTabStop},
};
// The same dialog without a default button. There is no IDOK control either, yet Enter in the edit
// still sends IDOK.
const ControlTemplate kWithoutDefault[] = {
    {kEdit, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kOtherButton, ControlKind::kPushButton, "Other", 50, 20, 40, 14, kTabStop},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 95, 20, 40, 14, kTabStop},
};
const DialogTemplate kDefaultDialog{9001, "Keys", "MS Shell Dlg",      8,
                                    140,  40,     kCaption | kSysMenu, kWithDefault};
const DialogTemplate kPlainDialog{9002, "Keys", "MS Shell Dlg",      8,
                                  140,  40,     kCaption | kSysMenu, kWithoutDefault};

// Records every command it handles; IDOK and IDCANCEL keep their standard handling.
class RecordingDialog : public Dialog {
 public:
  // The two push buttons just record their ids and do not end the dialog, so a test can press them
  // and go on.
  explicit RecordingDialog(const DialogTemplate& t, Dialog* parent = nullptr) : Dialog(t, parent) {
    MapCommand(kDefaultButton, [this] { commands.push_back(kDefaultButton); });
    MapCommand(kOtherButton, [this] { commands.push_back(kOtherButton); });
  }
  // Records the command before the base class acts on it, since Dialog::OnOK ends the run.
  // OnCancel below works the same way.
  void OnOK() override {
    commands.push_back(IDOK);
    Dialog::OnOK();
  }
  void OnCancel() override {
    commands.push_back(IDCANCEL);
    Dialog::OnCancel();
  }
  // Lets a test add handlers of its own to this dialog from outside the class.
  void MapCommandForTest(int id, std::function<void()> handler) { MapCommand(id, std::move(handler)); }
  void MapNotifyForTest(int id, int code, std::function<void()> handler) {
    MapNotify(id, code, std::move(handler));
  }
  // Sets both switches and ties the quit key to IDCANCEL. The constructor does not map that key,
  // so a dialog on which this was not called has no mapping for it here.
  void SetKeysForTest(bool enter_presses_default, bool escape_cancels) {
    SetEnterPressesDefault(enter_presses_default);
    SetEscapeCancels(escape_cancels);
    MapStandardKey(StandardKey::kQuit, IDCANCEL);
  }
  // Judged from the recorded commands alone, not from the window: an OK or a Cancel counts as an
  // end, while a run ended directly through EndDialog leaves this false.
  bool ended() const {
    for (int c : commands) {
      if (c == IDOK || c == IDCANCEL) {
        return true;
      }
    }
    return false;
  }
  std::vector<int> commands;
};

// Delivers the key straight to the given widget, whatever has the focus. The child panel test
// needs this to offer keys to an owner that is not taking input.
void SendKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

enum class Action { kEnter, kEscape, kCloseBox, kQuitKey };

// Ctrl+Q as the window system delivers it, shortcuts first.
void PressQuitKey() {
  // Needs a focused widget, which the key test ensures by waiting for the focus before it sends
  // any key.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
}

struct KeyCase {
  const char* name;
  const DialogTemplate* dialog;
  int focus;    // control that has the focus
  int disable;  // control disabled before the key, or 0
  Action action;
  std::vector<int> expected_commands;
  int expected_end;  // 99: the dialog stays open (the test ends it)
  // The two switches come last and default to true, so the cases in the table name them only to
  // turn one off. A case that turns off Escape has to spell out the first one as well.
  bool enter_presses_default = true;
  bool escape_cancels = true;
};

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, BehavesAsTheDesktopPlatform) {
  const KeyCase& c = GetParam();
  RecordingDialog dialog(*c.dialog);
  // Set before the run starts, so the switches are in force for the first key.
  dialog.SetKeysForTest(c.enter_presses_default, c.escape_cancels);
  int end = RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(c.focus).SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(c.focus).HasFocus(); }));
    if (c.disable != 0) {
      // Done after the focus has settled on another control, so disabling does not move the focus
      // that the case is about.
      d.GetDlgItem(c.disable).Enable(false);
    }
    switch (c.action) {
      case Action::kEnter:
        PressKey(Qt::Key_Return);
        break;
      case Action::kEscape:
        PressKey(Qt::Key_Escape);
        break;
      case Action::kCloseBox:
        // Asks the window to close, as the close box does. The command is posted and not run
        // inside this call, hence the pump below.
        test_hooks::WindowWidget(d)->close();
        break;
      case Action::kQuitKey:
        PressQuitKey();
        break;
    }
    Pump(std::chrono::milliseconds(20));  // the close box posts its command
    if (!dialog.ended()) {
      // The key ended nothing, so the script does. The code 99 then tells "stayed open" apart from
      // IDOK and IDCANCEL.
      d.EndDialog(99);
    }
  });
  EXPECT_EQ(dialog.commands, c.expected_commands);
  EXPECT_EQ(end, c.expected_end);
}

// Two cases traced: in EnterInEditClicksDefault, Enter records command 10, whose handler ends
// nothing, so the script ends the run with 99. In EnterWithoutDefaultSendsOk no default button
// exists, so IDOK is recorded and the base class ends the run with IDOK. The name of a case
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EnterEscapeClose, KeyTest,
    ::testing::Values(
        KeyCase{"EnterInEditClicksDefault", &kDefaultDialog, kEdit, 0, Action::kEnter, {kDefaultButton}, 99},
        KeyCase{
            "EnterOnButtonClicksIt", &kDefaultDialog, kOtherButton, 0, Action::kEnter, {kOtherButton}, 99},
        KeyCase{"EnterWithDisabledDefaultDoesNothing",
                &kDefaultDialog,
                kEdit,
                kDefaultButton,
                Action::kEnter,
                {},
                99},
        KeyCase{"EnterWithoutDefaultSendsOk", &kPlainDialog, kEdit, 0, Action::kEnter, {IDOK}, IDOK},
        KeyCase{"EnterOnButtonWithoutDefault",
                &kPlainDialog,
                kOtherButton,
                0,
                Action::kEnter,
                {kOtherButton},
                99},
        KeyCase{"EscapeCancels", &kDefaultDialog, kEdit, 0, Action::kEscape, {IDCANCEL}, IDCANCEL},
        KeyCase{"EscapeWithoutDefaultCancels",
                &kPlainDialog,
                kOtherButton,
                0,
                Action::kEscape,
                {IDCANCEL},
                IDCANCEL},
        KeyCase{"CloseBoxCancels", &kDefaultDialog, kEdit, 0, Action::kCloseBox, {IDCANCEL}, IDCANCEL},
        KeyCase{"CloseBoxWithDisabledCancelDoesNothing",
                &kPlainDialog,
                kEdit,
                IDCANCEL,
                Action::kCloseBox,
                {},
                99},
        KeyCase{"QuitKeySendsItsCommand", &kDefaultDialog, kEdit, 0, Action::kQuitKey, {IDCANCEL}, IDCANCEL},
        // A dialog that keeps Enter from pressing its default button: only a focused button takes it.
        KeyCase{
            "EnterInEditDoesNothingWhenTurnedOff", &kDefaultDialog, kEdit, 0, Action::kEnter, {}, 99, false},
        KeyCase{"EnterInEditSendsNoOkWhenTurnedOff", &kPlainDialog, kEdit, 0, Action::kEnter, {}, 99, false},
        KeyCase{"EnterOnButtonStillClicksItWhenTurnedOff",
                &kDefaultDialog,
                kOtherButton,
                0,
                Action::kEnter,
                {kOtherButton},
                99,
                false},
        KeyCase{"EnterOnTheDefaultButtonItselfPressesIt",
                &kDefaultDialog,
                kDefaultButton,
                0,
                Action::kEnter,
                {kDefaultButton},
                99,
                false},
        // A window that a stray Escape must not end: its close box and its cancel button still do.
        KeyCase{"EscapeDoesNothingWhenTurnedOff",
                &kDefaultDialog,
                kEdit,
                0,
                Action::kEscape,
                {},
                99,
                true,
                false},
        KeyCase{"CloseBoxCancelsWithEscapeTurnedOff",
                &kDefaultDialog,
                kEdit,
                0,
                Action::kCloseBox,
                {IDCANCEL},
                IDCANCEL,
                true,
                false},
        KeyCase{"EnterOnCancelCancelsWithEscapeTurnedOff",
                &kDefaultDialog,
                IDCANCEL,
                0,
                Action::kEnter,
                {IDCANCEL},
                IDCANCEL,
                true,
                false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(ModalRun, AnEndRequestBelongsToOneRun) {
  RecordingDialog dialog(kPlainDialog);
  // Made before the run starts (a worker that finishes before its panel is on screen): ends that run.
  RunToken first = dialog.PrepareModal();
  // Zero is not a token: PrepareModal returns it while the dialog is running.
  ASSERT_NE(first, 0u);
  // The first request for a token wins, so the run returns 7 and the 8 after it is dropped.
  dialog.EndRun(first, 7);
  dialog.EndRun(first, 8);  // a second request for the same run: nothing
  bool script_ran = false;
  // The run has been ended in advance, so it returns at once without a window and the script is
  // not called.
  int end = RunModal(dialog, [&](Dialog&) { script_ran = true; });
  EXPECT_EQ(end, 7);
  EXPECT_FALSE(script_ran) << "ended before it was on screen";
  EXPECT_FALSE(dialog.HasWindow());

  // A late request of the first run, and a request made while no run is prepared, end nothing later.
  dialog.EndRun(first, 9);
  // EndDialog names no token. With no run prepared or running it has nothing to end, and the 10 is
  // not kept for later.
  dialog.EndDialog(10);
  RunToken second = dialog.PrepareModal();
  EXPECT_NE(second, first);
  // A token stays bound to its own run: `first` is spent, so this does not touch the run prepared
  // as `second`.
  dialog.EndRun(first, 11);
  EXPECT_EQ(RunModal(dialog,
                     [&](Dialog& d) {
                       // Gives a wrongly remembered request the time to take effect before the
                       // window is checked.
                       Pump(std::chrono::milliseconds(20));
                       EXPECT_TRUE(d.HasWindow()) << "no earlier request ended this run";
                       // As before the run, the first request counts: 12 is returned and 13 is
                       // ignored.
                       d.EndRun(second, 12);
                       d.EndRun(second, 13);
                     }),
            12);
}

TEST(ModalRun, PrepareGivesTheSameTokenUntilTheRunAndNoneDuringIt) {
  RecordingDialog dialog(kPlainDialog);
  RunToken token = dialog.PrepareModal();
  // Asking again before the run gives the same token, so several callers can refer to the one run
  // ahead.
  EXPECT_EQ(dialog.PrepareModal(), token);
  RunModal(dialog, [&](Dialog& d) {
    // During the run there is nothing to prepare, hence 0, and a second DoModal returns -1 at once
    // instead of nesting.
    EXPECT_EQ(d.PrepareModal(), 0u);
    EXPECT_EQ(d.DoModal(), -1) << "a dialog runs once at a time";
    // The token handed out before the run is still valid inside it and ends it.
    d.EndRun(token, IDOK);
  });
}

// Asks for the end while it is still being initialised, before any script could act. The request
// has to hold until the modal run is ready to return it.
class InitEndsDialog : public Dialog {
 public:
  using Dialog::Dialog;
  bool OnInitDialog() override {
    // The base class runs first, so its own initialisation is complete before the end is
    // requested.
    Dialog::OnInitDialog();
    EndDialog(5);
    return true;
  }
};

TEST(ModalRun, EndFromInitialisation) {
  InitEndsDialog dialog(kPlainDialog);
  // DoModal is called directly, as the dialog ends itself and needs no script.
  EXPECT_EQ(dialog.DoModal(), 5);
}

TEST(ModalRun, NestedRunsEndInnermostFirstAndOuterKeepsItsCode) {
  RecordingDialog outer(kDefaultDialog);
  RecordingDialog inner(kPlainDialog, &outer);
  int inner_end = 0;
  // Records the order in which control comes back, which the two return codes alone would not
  // show.
  std::vector<std::string> order;
  int outer_end = RunModal(outer, [&](Dialog& o) {
    EXPECT_EQ(test_hooks::ModalRunCount(), 1);
    // The inner run is opened from a deferred action, as a button handler would open it.
    kt4::tests::OnNextModal(kPlainDialog.id, [&](Dialog& i) {
      // The inner run counts on top of the outer one, and the innermost dialog is the one whose
      // run started last.
      EXPECT_EQ(test_hooks::ModalRunCount(), 2);
      EXPECT_EQ(test_hooks::InnermostModalDialog(), &i);
      // Ending the outer run while the inner one loops takes effect once the inner run has returned.
      o.EndDialog(IDOK);
      order.push_back("inner ends");
      i.EndDialog(42);
    });
    // Blocks until the inner script has ended the inner dialog. That script was registered
    // beforehand, since nothing after this line runs until then.
    inner_end = inner.DoModal();
    // Still runs although the outer dialog was already told to end: that end waits for this script
    // to return.
    order.push_back("inner returned");
  });
  EXPECT_EQ(inner_end, 42);
  // The outer run keeps the IDOK it was given while the inner one was looping; the inner 42 does
  // not replace it.
  EXPECT_EQ(outer_end, IDOK);
  EXPECT_EQ(order, (std::vector<std::string>{"inner ends", "inner returned"}));
  EXPECT_EQ(test_hooks::ModalRunCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Data exchange

constexpr int kName = 200;
constexpr int kRadioA = 201;
constexpr int kRadioB = 202;
constexpr int kRadioC = 203;
constexpr int kOtherRadio = 204;
constexpr int kLabel = 205;
constexpr int kPassword = 206;

// kGroup starts a new radio group, and the buttons after it without that flag belong to it. So A,
// B and C form one group, and "Other group" starts another.
const ControlTemplate kExchangeControls[] = {
    {kName, ControlKind::kEdit, "", 5, 5, 80, 12, kTabStop | kBorder},
    {kLabel, ControlKind::kStatic, "<label>", 5, 20, 80, 8, kNoStyle},
    {kRadioA, ControlKind::kRadioButton, "A", 5, 30, 40, 10, kGroup | kTabStop},
    {kRadioB, ControlKind::kRadioButton, "B", 5, 40, 40, 10, kNoStyle},
    {kRadioC, ControlKind::kRadioButton, "C", 5, 50, 40, 10, kNoStyle},
    {kOtherRadio, ControlKind::kRadioButton, "Other group", 5, 60, 60, 10, kGroup | kTabStop},
    {kPassword, ControlKind::kEdit, "", 5, 72, 80, 12, kTabStop | kBorder | kPassword},
};
const DialogTemplate kExchangeDialog{9003, "Exchange", "MS Sans Serif", 8,
                                     120,  90,         kCaption,        kExchangeControls};

// The members hold the values and DoDataExchange ties them to the controls. The initial values are
// put into the controls when the dialog opens.
class ExchangeDialog : public Dialog {
 public:
  ExchangeDialog() : Dialog(kExchangeDialog) {}
  // Serves both directions with the same lines: UpdateData(false) copies the members to the
  // controls and UpdateData(true) copies the controls back.
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(kName, name);
    dx.Text(kLabel, label);
    // Names the first button of the group; `mode` is the index of the checked one counted from
    // there, with 0 for A, 2 for C and -1 for none.
    dx.Radio(kRadioA, mode);
    dx.Text(kPassword, password);
    dx.MaxChars(kPassword, password, 5);
  }
  std::string name = "kt4";
  std::string label = "Konwerter KT4 — zażółć gęślą jaźń";
  std::string password;
  int mode = 2;
};

TEST(DataExchange, MovesValuesBothWays) {
  ExchangeDialog dialog;
  RunModal(dialog, [&](Dialog& d) {
    EXPECT_EQ(d.GetDlgItem(kName).GetText(), "kt4");
    EXPECT_EQ(d.GetDlgItem(kLabel).GetText(), "Konwerter KT4 — zażółć gęślą jaźń");
    // `mode` starts at 2, and counting 0, 1, 2 from kRadioA lands on kRadioC.
    EXPECT_TRUE(Button(&d, kRadioC).GetCheck());
    EXPECT_FALSE(Button(&d, kOtherRadio).GetCheck()) << "radio groups are separate";
    EXPECT_EQ(Edit(&d, kPassword).GetLimitText(), 5);

    d.GetDlgItem(kName).SetText("renamed");
    Button(&d, kRadioA).Click();
    Button(&d, kOtherRadio).Click();
    EXPECT_TRUE(Button(&d, kRadioA).GetCheck()) << "clicking another group leaves this one";
    // Until this call the members keep their old values; changing a control does not write to
    // them.
    EXPECT_TRUE(d.UpdateData(true));
    EXPECT_EQ(dialog.name, "renamed");
    // A was clicked, and A is the first of its group, so the index is 0. The click in the other
    // group has no part in it.
    EXPECT_EQ(dialog.mode, 0);

    dialog.mode = -1;
    d.UpdateData(false);
    // An index of -1 leaves all three buttons unchecked, and reading them back gives -1 again, so
    // "none chosen" survives the round trip.
    EXPECT_FALSE(Button(&d, kRadioA).GetCheck() || Button(&d, kRadioB).GetCheck() ||
                 Button(&d, kRadioC).GetCheck());
    d.UpdateData(true);
    EXPECT_EQ(dialog.mode, -1);
    d.EndDialog(IDOK);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Messages, posting and the window registry

constexpr MessageId kPing = kWmApp + 7;

// Keeps the two parameters of each ping in the order of arrival, so a test can compare both
// content and order.
class PingDialog : public Dialog {
 public:
  PingDialog() : Dialog(kPlainDialog) {
    MapMessage(kPing, [this](std::uintptr_t w, std::intptr_t l) {
      received.push_back({w, l});
      return 0;
    });
  }
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> received;
};

TEST(Messages, PostedMessagesArriveInOrderWithTheirParameters) {
  PingDialog dialog;
  RunModal(dialog, [&](Dialog& d) {
    WindowHandle handle = d.GetSafeHwnd();
    EXPECT_TRUE(IsWindow(handle));
    // Two ways to post to the same window: by its handle here, through the dialog object below.
    // The -1 checks that the second parameter keeps its sign.
    EXPECT_TRUE(PostMessage(handle, kPing, 1, -1));
    EXPECT_TRUE(d.PostMessage(kPing, 2, 20));
    // The handler runs from the event loop, which has had no turn yet in this script.
    EXPECT_TRUE(dialog.received.empty()) << "posted, not sent";
    ASSERT_TRUE(WaitUntil([&] { return dialog.received.size() == 2; }));
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dialog.received, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{1, -1}, {2, 20}}));
}

TEST(Messages, PostToAWindowThatIsGoneIsDropped) {
  PingDialog dialog;
  WindowHandle handle = 0;
  RunModal(dialog, [&](Dialog& d) {
    handle = d.GetSafeHwnd();
    // Queued but not yet delivered when the window goes: it dies with the window.
    PostMessage(handle, kPing, 1, 0);
    // Follows the post without returning to the event loop, so the ping is still queued when the
    // run ends.
    d.EndDialog(IDOK);
  });
  EXPECT_FALSE(IsWindow(handle));
  // A dead handle is refused with false and nothing is queued. The dialog object itself now
  // reports handle 0.
  EXPECT_FALSE(PostMessage(handle, kPing, 2, 0));
  EXPECT_EQ(dialog.GetSafeHwnd(), 0u);
  // Runs the event loop once more, so that a message which had wrongly outlived its window would
  // arrive and be seen.
  Pump(std::chrono::milliseconds(20));
  EXPECT_TRUE(dialog.received.empty());

  // A new run gets a new handle; the old one stays dead.
  RunModal(dialog, [&](Dialog& d) {
    // If a new run were given the same handle again, a late post meant for the old window would
    // reach the new one.
    EXPECT_NE(d.GetSafeHwnd(), handle);
    EXPECT_FALSE(PostMessage(handle, kPing, 3, 0));
    d.EndDialog(IDOK);
  });
  EXPECT_TRUE(dialog.received.empty());
}

class TimerDialog : public Dialog {
 public:
  TimerDialog() : Dialog(kPlainDialog) {}
  // Timer 5 stops itself from inside its own tick, on the second one. The run ends at six ticks in
  // all, which leaves four for timer 4.
  void OnTimer(int id) override {
    ticks.push_back(id);
    // `fives` goes up only for timer 5, because the first condition fails for other ids and the
    // increment is then skipped.
    if (id == 5 && ++fives == 2) {
      KillTimer(5);
    }
    if (ticks.size() == 6) {
      EndDialog(IDOK);  // timer 4 is still running
    }
  }
  std::vector<int> ticks;
  int fives = 0;
};

TEST(Timers, TickOnTheDialogThreadUntilKilledAndDieWithTheWindow) {
  TimerDialog dialog;
  RunModal(dialog, [](Dialog& d) {
    // The first argument is the id that OnTimer receives, the second the interval. The script ends
    // here, and the run goes on until OnTimer ends it.
    d.SetTimer(4, 5);
    d.SetTimer(5, 1);
  });
  EXPECT_EQ(std::count(dialog.ticks.begin(), dialog.ticks.end(), 5), 2) << "killed after two ticks";
  // Six ticks in all less the two of timer 5.
  EXPECT_EQ(std::count(dialog.ticks.begin(), dialog.ticks.end(), 4), 4);
  // Ten times the interval of timer 4, so a timer that had outlived its window would add ticks and
  // break the count below.
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(dialog.ticks.size(), 6u) << "the running timer ended with its window";
}

const MenuItemTemplate kFileItems[] = {{501, "Zapisz do pliku"}, {502, "Odczytaj z pliku"}};
const PopupTemplate kPopups[] = {{"Plik", kFileItems}};
const MenuTemplate kMenu{153, kPopups};

TEST(Menus, ItemsSendCommandsOnlyWhileEnabled) {
  RecordingDialog dialog(kPlainDialog);
  std::vector<int> chosen;
  dialog.MapCommandForTest(501, [&] { chosen.push_back(501); });
  dialog.MapCommandForTest(502, [&] { chosen.push_back(502); });
  RunModal(dialog, [&](Dialog& d) {
    Dialog::Window* window = WindowOf(&d);
    // Measured before the menu is set, to show afterwards that the bar took no room from the
    // controls.
    int client_height = window->client->height();
    ASSERT_TRUE(d.SetMenu(&kMenu));
    EXPECT_EQ(window->client->height(), client_height) << "the menu bar adds to the window, not the client";
    EXPECT_GT(window->height(), client_height);
    Menu menu = d.GetMenu();
    EXPECT_TRUE(menu.Exists());
    menu.Choose(501);
    menu.EnableItem(501, false);
    EXPECT_FALSE(menu.IsItemEnabled(501));
    EXPECT_TRUE(menu.IsItemEnabled(502));
    // Item 501 is disabled at this point, so this choice runs no handler. The 501 at the end of
    // the expected list comes from the choice made after it is enabled again.
    menu.Choose(501);
    menu.Choose(502);
    menu.EnableItem(501, true);
    menu.Choose(501);
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(chosen, (std::vector<int>{501, 502, 501})) << "nothing while 501 was grayed";
  // The run is over and its window gone, so there is nothing to attach a menu to.
  EXPECT_FALSE(dialog.SetMenu(nullptr));
  EXPECT_FALSE(dialog.GetMenu().Exists()) << "no window, no menu";
}

// The desktop platform's menu mode: an Escape that closes the open menu leaves the menu bar highlighted,
// the next one leaves the menu bar, and only the one after that reaches the dialog. The focus starts in
// an editable combo box, whose Escape the dialog layer forwards to the dialog.
constexpr int kMenuCombo = 101;
const ControlTemplate kMenuDialogControls[] = {
    {kMenuCombo, ControlKind::kComboBox, "", 5, 5, 60, 60, kTabStop},
    {kDefaultButton, ControlKind::kPushButton, "&Default", 5, 20, 40, 14, kTabStop | kDefault},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 95, 20, 40, 14, kTabStop},
};
const DialogTemplate kMenuDialog{9006, "Menu", "MS Shell Dlg",      8,
                                 140,  40,     kCaption | kSysMenu, kMenuDialogControls};

TEST(Menus, AnEscapeThatClosesAMenuClosesOnlyTheMenu) {
  RecordingDialog dialog(kMenuDialog);
  RunModal(dialog, [&](Dialog& d) {
    ASSERT_TRUE(d.SetMenu(&kMenu));
    d.GetDlgItem(kMenuCombo).SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(kMenuCombo).HasFocus(); }));
    QMenuBar* bar = WindowOf(&d)->menu_bar;
    // Activating the bar's first action opens its popup; the test waits for that popup, so the
    // first Escape is sure to meet an open menu.
    bar->setActiveAction(bar->actions().front());  // "Plik" opened
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    // Three Escapes go out in this test: this one closes the popup, the second takes the highlight
    // off the bar and gives the focus back to the combo box, and the third is the dialog's.
    PressKey(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu closed";
    EXPECT_NE(bar->activeAction(), nullptr) << "the menu bar stays highlighted";
    PressKey(Qt::Key_Escape);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_TRUE(dialog.commands.empty()) << "the menu's Escapes did not reach the dialog";
    EXPECT_TRUE(d.GetDlgItem(kMenuCombo).HasFocus()) << "the focus is back where it was";
    // This one cancels the dialog, and OnCancel ends the run, so the script has no EndDialog of
    // its own.
    PressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.commands, std::vector<int>{IDCANCEL});
}

// ---------------------------------------------------------------------------------------------------------
// A radio group's tab stop

constexpr int kFirstOfGroup = 210;
constexpr int kSecondOfGroup = 211;
constexpr int kThirdOfGroup = 212;
constexpr int kAfterGroup = 213;
// Just the first radio button carries kTabStop; the stop moves with the choice at run time. The
// edit starts a group of its own, which closes the radio group before it.
const ControlTemplate kRadioControls[] = {
    {kFirstOfGroup, ControlKind::kRadioButton, "DHCP", 5, 5, 60, 10, kGroup | kTabStop},
    {kSecondOfGroup, ControlKind::kRadioButton, "Static", 5, 15, 60, 10, kNoStyle},
    {kThirdOfGroup, ControlKind::kRadioButton, "Other", 5, 25, 60, 10, kNoStyle},
    {kAfterGroup, ControlKind::kEdit, "", 5, 40, 60, 12, kGroup | kTabStop | kBorder},
};
const DialogTemplate kRadioDialog{9004, "Radio", "MS Shell Dlg", 8, 100, 60, kCaption, kRadioControls};

class RadioDialog : public Dialog {
 public:
  RadioDialog() : Dialog(kRadioDialog) {}
  void DoDataExchange(DataExchange& dx) override { dx.Radio(kFirstOfGroup, mode); }
  // Index 1 is the second button, so the dialog opens with "Static" checked.
  int mode = 1;
};

// Returns 0 when none of the four controls has the focus, which the test uses to wait until the
// dialog has placed it.
int FocusedId(Dialog& d) {
  for (int id : {kFirstOfGroup, kSecondOfGroup, kThirdOfGroup, kAfterGroup}) {
    if (d.GetDlgItem(id).HasFocus()) {
      return id;
    }
  }
  return 0;
}

TEST(RadioGroups, TabLandsOnTheCheckedButton) {
  RadioDialog dialog;
  RunModal(dialog, [&](Dialog& d) {
    ASSERT_TRUE(WaitUntil([&] { return FocusedId(d) != 0; }));
    EXPECT_EQ(FocusedId(d), kSecondOfGroup) << "the dialog opens on the chosen option";
    // There are two stops in the dialog, the radio group and the edit. So Tab goes from the group
    // to the edit, Backtab returns to the group, and one more Backtab wraps round to the edit
    // again.
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(FocusedId(d), kAfterGroup);
    PressKey(Qt::Key_Backtab);
    EXPECT_EQ(FocusedId(d), kSecondOfGroup) << "back into the group: the chosen option again";
    PressKey(Qt::Key_Backtab);
    EXPECT_EQ(FocusedId(d), kAfterGroup) << "the other options are no tab stops";

    // The arrows choose another option, and the tab stop goes with the choice.
    PressKey(Qt::Key_Backtab);
    // The focus is on the second button, so Down moves to the third and checks it in the same
    // step.
    PressKey(Qt::Key_Down);
    EXPECT_TRUE(Button(&d, kThirdOfGroup).GetCheck());
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Backtab);
    EXPECT_EQ(FocusedId(d), kThirdOfGroup);

    // With no option chosen the group's first button is its tab stop.
    dialog.mode = -1;
    d.UpdateData(false);
    // The focus is still on the third button. The first Tab goes to the edit; the second wraps
    // round into the group, which now has no checked button, and so lands on its first.
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(FocusedId(d), kFirstOfGroup);
    d.EndDialog(IDOK);
  });
}

// ---------------------------------------------------------------------------------------------------------
// A list view's rows

constexpr int kRows = 220;
const ControlTemplate kRowControls[] = {
    {kRows, ControlKind::kListView, "", 5, 5, 150, 80, kReport | kSingleSelection | kBorder | kTabStop},
};
const DialogTemplate kRowDialog{9005, "Rows", "MS Shell Dlg", 8, 160, 90, kCaption, kRowControls};

TEST(ListViews, ADoubleClickOnARowNotifiesItAndOneBesideTheRowsDoesNot) {
  RecordingDialog dialog(kRowDialog);
  int double_clicks = 0;
  dialog.MapNotifyForTest(kRows, NM_DBLCLK, [&] { ++double_clicks; });
  RunModal(dialog, [&](Dialog& d) {
    ListView rows(&d, kRows);
    rows.InsertColumn(0, "Adres IP", 100);
    rows.InsertItem(0, "10.0.0.1");
    auto* view = static_cast<QAbstractItemView*>(test_hooks::ControlWidget(d, kRows));
    // Sends the four events of a double click in the order in which a mouse produces them. On a
    // release the set of buttons still held is empty, hence NoButton there.
    auto double_click = [&](QPoint at) {
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
      }
    };
    double_click(view->visualRect(view->model()->index(0, 0)).center());
    EXPECT_EQ(double_clicks, 1);
    EXPECT_TRUE(rows.IsItemSelected(0));
    // Five pixels above the viewport's bottom lies below the single row, so the click meets no
    // item and the count stays at 1.
    double_click(QPoint(5, view->viewport()->height() - 5));
    EXPECT_EQ(double_clicks, 1);
    d.EndDialog(IDOK);
  });
}

TEST(MessageBoxes, AreRecordedWithOwnerCaptionAndText) {
  RecordingDialog dialog(kPlainDialog);
  WindowHandle owner = 0;
  RunModal(dialog, [&](Dialog& d) {
    owner = d.GetSafeHwnd();
    // The recorder stands in for a box on screen: the call returns IDOK straight away, with no
    // user to answer it, and the request is kept for the checks below.
    EXPECT_EQ(d.MessageBox("Błąd wewnętrzny programu !", "KT4Config"), IDOK);
    d.EndDialog(IDOK);
  });
  auto boxes = Recorder().boxes();
  // Has to be an ASSERT, since the lines after it read the first element.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].caption, "KT4Config");
  EXPECT_EQ(boxes[0].text, "Błąd wewnętrzny programu !");
}

// ---------------------------------------------------------------------------------------------------------
// The end of a window

class DestroyWatcher : public PingDialog {
 public:
  // Tries what a dialog may still do at this point and stores the results for the test to check
  // after the run: its handle, a post to itself and a message box that it owns.
  void OnDestroy() override {
    handle = GetSafeHwnd();
    alive = IsWindow(handle);
    posted = PostMessage(kPing, 1, 1);
    MessageBox("Zamykanie", "KT4Config");
  }
  WindowHandle handle = 0;
  bool alive = false;
  bool posted = false;
};

TEST(Destroy, OnDestroyRunsWhileTheWindowIsWhole) {
  DestroyWatcher dialog;
  WindowHandle during_run = 0;
  RunModal(dialog, [&](Dialog& d) {
    during_run = d.GetSafeHwnd();
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dialog.handle, during_run);
  EXPECT_TRUE(dialog.alive);
  // The post was accepted because the window still existed, yet it is not delivered: the window
  // goes before the event loop has a turn.
  EXPECT_TRUE(dialog.posted);
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].owner, during_run) << "the box is owned by the closing window";
  EXPECT_FALSE(IsWindow(during_run));
  Pump(std::chrono::milliseconds(20));
  EXPECT_TRUE(dialog.received.empty()) << "the post died with the window";
}

// ---------------------------------------------------------------------------------------------------------
// Title bar

TEST(TitleBar, ButtonsFollowTheTemplatesStyle) {
  struct Case {
    std::uint32_t style;
    bool close, minimise, maximise;
  };
  const ControlTemplate controls[] = {{IDOK, ControlKind::kPushButton, "OK", 5, 5, 40, 14, kTabStop}};
  for (const Case& c :
       {Case{kCaption | kSysMenu | kModalFrame, true, false, false},
        Case{kCaption | kSysMenu | kModalFrame | kMinimizeBox | kMaximizeBox, true, true, true},
        Case{kCaption | kModalFrame, false, false, false}}) {
    SCOPED_TRACE(c.style);
    // The template is made anew for each case, with the style as the one thing that changes.
    const DialogTemplate t{9010, "Tytuł", "MS Shell Dlg", 8, 60, 30, c.style, controls};
    Dialog dialog(t);
    RunModal(dialog, [&](Dialog& d) {
      Qt::WindowFlags flags = test_hooks::WindowWidget(d)->windowFlags();
      // With this hint Qt leaves out its default title bar buttons and shows those named by the
      // other hints, so a missing flag below really means a missing button.
      EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "only the buttons asked for";
      EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.close);
      EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), c.minimise);
      EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), c.maximise);
      EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
      d.EndDialog(IDOK);
    });
  }
}

// ---------------------------------------------------------------------------------------------------------
// A child panel over its owner

constexpr int kPanelBar = 300;
const ControlTemplate kPanelControls[] = {
    {kPanelBar, ControlKind::kProgress, "", 85, 39, 80, 14, kSmooth},
};
// kChildPanel without a caption makes this a widget inside its owner and not a window. At 250 by
// 92 units it fits within the owner's 300 by 160, so it can be centred there.
const DialogTemplate kPanelTemplate{9020, "", "MS Shell Dlg", 8, 250, 92, kChildPanel, kPanelControls};

const ControlTemplate kOwnerControls[] = {
    {kEdit, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kDefaultButton, ControlKind::kPushButton, "&Default", 5, 20, 40, 14, kTabStop | kDefault},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 95, 20, 40, 14, kTabStop},
};
const DialogTemplate kOwnerTemplate{9021, "Owner", "MS Shell Dlg",      8,
                                    300,  160,     kCaption | kSysMenu, kOwnerControls};

TEST(ChildPanel, ShowsInTheOwnersClientAreaAndOnlyItsCodeEndsIt) {
  RecordingDialog owner(kOwnerTemplate);
  RecordingDialog panel(kPanelTemplate);  // no parent: its owner is the running dialog
  int panel_end = 0;
  RunModal(owner, [&](Dialog& o) {
    // The menu gives the test a command to try while the panel is up. It also makes the owner's
    // window taller than its client area, which is the area the panel is centred in.
    ASSERT_TRUE(o.SetMenu(&kMenu));
    std::vector<int> chosen;
    kt4::tests::OnNextModal(kPanelTemplate.id, [&](Dialog& p) {
      QWidget* owner_window = test_hooks::WindowWidget(o);
      QWidget* panel_widget = test_hooks::WindowWidget(p);
      EXPECT_FALSE(panel_widget->isWindow()) << "a widget inside the owner, not a window of its own";
      EXPECT_EQ(panel_widget->window(), owner_window);
      QRect client = WindowOf(&o)->client->rect();
      QRect panel_rect = panel_widget->geometry();
      EXPECT_TRUE(client.contains(panel_rect));
      // Compares the left margin with the right one. QRect::right() is the last column inside the
      // rectangle, so the right margin is width - right - 1. A difference of one pixel is allowed,
      // as an odd remainder cannot be split evenly.
      EXPECT_LE(std::abs(panel_rect.left() - (client.width() - panel_rect.right() - 1)), 1) << "centred";
      EXPECT_LE(std::abs(panel_rect.top() - (client.height() - panel_rect.bottom() - 1)), 1) << "centred";
      EXPECT_TRUE(panel_widget->isVisible());

      // The user cannot end the panel: Enter, Escape and a close request do nothing.
      SendKey(panel_widget, Qt::Key_Return);
      SendKey(panel_widget, Qt::Key_Escape);
      panel_widget->close();
      // The owner takes no input: its keys, its menu and its close box are refused.
      SendKey(test_hooks::ControlWidget(o, kEdit), Qt::Key_Return);
      SendKey(owner_window, Qt::Key_Escape);
      o.GetMenu().Choose(501);
      owner_window->close();
      // The close box posts its command, so time has to pass before the empty command lists below
      // prove anything.
      Pump(std::chrono::milliseconds(30));
      EXPECT_TRUE(p.HasWindow());
      EXPECT_TRUE(o.HasWindow());
      EXPECT_TRUE(panel.commands.empty());
      EXPECT_TRUE(owner.commands.empty());
      // Code is the way out for this panel: EndDialog works where the keys and the close request
      // did nothing.
      p.EndDialog(IDOK);  // the panel's code
    });
    // Blocks until the script above ends the panel; the owner's script goes on afterwards.
    panel_end = panel.DoModal();
    // Afterwards the owner takes input again.
    test_hooks::WindowWidget(o)->close();
    // Lets the posted close arrive. It becomes IDCANCEL, which ends the owner's run, so this
    // script calls no EndDialog for the owner.
    Pump(std::chrono::milliseconds(30));
  });
  EXPECT_EQ(panel_end, IDOK);
  // Exactly one cancel: the close request refused while the panel was up was dropped, not kept for
  // later.
  EXPECT_EQ(owner.commands, (std::vector<int>{IDCANCEL})) << "the close box works once the panel has ended";
  // No registered script is left waiting, so the panel's script was really used.
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

}  // namespace
}  // namespace kt4::ui
