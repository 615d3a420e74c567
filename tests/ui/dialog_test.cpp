// The dialog layer's modal runs, keyboard semantics, data exchange, messages, timers and menus.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::Pump;
using kt4::tests::Recorder;
using kt4::tests::RunModal;
using kt4::tests::WaitUntil;

constexpr int kEdit = 100;
constexpr int kDefaultButton = 10;
constexpr int kOtherButton = 11;

const ControlTemplate kWithDefault[] = {
    {kEdit, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kDefaultButton, ControlKind::kPushButton, "&Default", 5, 20, 40, 14, kTabStop | kDefault},
    {kOtherButton, ControlKind::kPushButton, "Other", 50, 20, 40, 14, kTabStop},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 95, 20, 40, 14, kTabStop},
};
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
  explicit RecordingDialog(const DialogTemplate& t, Dialog* parent = nullptr) : Dialog(t, parent) {
    MapCommand(kDefaultButton, [this] { commands.push_back(kDefaultButton); });
    MapCommand(kOtherButton, [this] { commands.push_back(kOtherButton); });
  }
  void OnOK() override {
    commands.push_back(IDOK);
    Dialog::OnOK();
  }
  void OnCancel() override {
    commands.push_back(IDCANCEL);
    Dialog::OnCancel();
  }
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

void PressKey(int key) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

enum class Action { kEnter, kEscape, kCloseBox };

struct KeyCase {
  const char* name;
  const DialogTemplate* dialog;
  int focus;    // control that has the focus
  int disable;  // control disabled before the key, or 0
  Action action;
  std::vector<int> expected_commands;
  int expected_end;  // 99: the dialog stays open (the test ends it)
};

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, BehavesAsTheDesktopPlatform) {
  const KeyCase& c = GetParam();
  RecordingDialog dialog(*c.dialog);
  int end = RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(c.focus).SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(c.focus).HasFocus(); }));
    if (c.disable != 0) {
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
        d.window()->close();
        break;
    }
    Pump(std::chrono::milliseconds(20));  // the close box posts its command
    if (!dialog.ended()) {
      d.EndDialog(99);
    }
  });
  EXPECT_EQ(dialog.commands, c.expected_commands);
  EXPECT_EQ(end, c.expected_end);
}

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
                99}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(ModalRun, EndRequestedBeforeTheRunEndsItAtOnce) {
  RecordingDialog dialog(kPlainDialog);
  dialog.EndDialog(7);
  bool script_ran = false;
  int end = RunModal(dialog, [&](Dialog&) { script_ran = true; });
  EXPECT_EQ(end, 7);
  EXPECT_FALSE(script_ran);
  EXPECT_FALSE(dialog.HasWindow());
  // The request was consumed: the next run goes on until it is ended.
  EXPECT_EQ(RunModal(dialog, [](Dialog& d) { d.EndDialog(8); }), 8);
}

TEST(ModalRun, EndRequestsAreCounted) {
  RecordingDialog dialog(kPlainDialog);
  dialog.EndDialog(3);
  dialog.EndDialog(4);
  EXPECT_EQ(dialog.DoModal(), 3);
  EXPECT_EQ(dialog.DoModal(), 4);
}

class InitEndsDialog : public Dialog {
 public:
  using Dialog::Dialog;
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    EndDialog(5);
    return true;
  }
};

TEST(ModalRun, EndFromInitialisation) {
  InitEndsDialog dialog(kPlainDialog);
  EXPECT_EQ(dialog.DoModal(), 5);
}

TEST(ModalRun, NestedRunsEndInnermostFirstAndOuterKeepsItsCode) {
  RecordingDialog outer(kDefaultDialog);
  RecordingDialog inner(kPlainDialog, &outer);
  int inner_end = 0;
  std::vector<std::string> order;
  int outer_end = RunModal(outer, [&](Dialog& o) {
    EXPECT_EQ(test_hooks::ModalRunCount(), 1);
    // The inner run is opened from a deferred action, as a button handler would open it.
    kt4::tests::OnNextModal(kPlainDialog.id, [&](Dialog& i) {
      EXPECT_EQ(test_hooks::ModalRunCount(), 2);
      EXPECT_EQ(test_hooks::InnermostModalDialog(), &i);
      // Ending the outer run while the inner one loops takes effect once the inner run has returned.
      o.EndDialog(IDOK);
      order.push_back("inner ends");
      i.EndDialog(42);
    });
    inner_end = inner.DoModal();
    order.push_back("inner returned");
  });
  EXPECT_EQ(inner_end, 42);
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

class ExchangeDialog : public Dialog {
 public:
  ExchangeDialog() : Dialog(kExchangeDialog) {}
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(kName, name);
    dx.Text(kLabel, label);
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
    EXPECT_TRUE(Button(&d, kRadioC).GetCheck());
    EXPECT_FALSE(Button(&d, kOtherRadio).GetCheck()) << "radio groups are separate";
    EXPECT_EQ(Edit(&d, kPassword).GetLimitText(), 5);

    d.GetDlgItem(kName).SetText("renamed");
    Button(&d, kRadioA).Click();
    Button(&d, kOtherRadio).Click();
    EXPECT_TRUE(Button(&d, kRadioA).GetCheck()) << "clicking another group leaves this one";
    EXPECT_TRUE(d.UpdateData(true));
    EXPECT_EQ(dialog.name, "renamed");
    EXPECT_EQ(dialog.mode, 0);

    dialog.mode = -1;
    d.UpdateData(false);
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
    EXPECT_TRUE(PostMessage(handle, kPing, 1, -1));
    EXPECT_TRUE(d.PostMessage(kPing, 2, 20));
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
    d.EndDialog(IDOK);
  });
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(PostMessage(handle, kPing, 2, 0));
  EXPECT_EQ(dialog.GetSafeHwnd(), 0u);
  Pump(std::chrono::milliseconds(20));
  EXPECT_TRUE(dialog.received.empty());

  // A new run gets a new handle; the old one stays dead.
  RunModal(dialog, [&](Dialog& d) {
    EXPECT_NE(d.GetSafeHwnd(), handle);
    EXPECT_FALSE(PostMessage(handle, kPing, 3, 0));
    d.EndDialog(IDOK);
  });
  EXPECT_TRUE(dialog.received.empty());
}

class TimerDialog : public Dialog {
 public:
  TimerDialog() : Dialog(kPlainDialog) {}
  void OnTimer(int id) override {
    ticks.push_back(id);
    if (ticks.size() == 3) {
      KillTimer(id);
      EndDialog(IDOK);
    }
  }
  std::vector<int> ticks;
};

TEST(Timers, TickOnTheDialogThreadUntilKilledAndDieWithTheWindow) {
  TimerDialog dialog;
  RunModal(dialog, [](Dialog& d) { d.SetTimer(4, 5); });
  EXPECT_EQ(dialog.ticks, (std::vector<int>{4, 4, 4}));
  Pump(std::chrono::milliseconds(30));
  EXPECT_EQ(dialog.ticks.size(), 3u);
}

const MenuItemTemplate kFileItems[] = {{501, "Zapisz do pliku"}, {502, "Odczytaj z pliku"}};
const PopupTemplate kPopups[] = {{"Plik", kFileItems}};
const MenuTemplate kMenu{153, kPopups};

TEST(Menus, ItemsSendCommandsOnlyWhileEnabled) {
  RecordingDialog dialog(kPlainDialog);
  std::vector<int> chosen;
  RunModal(dialog, [&](Dialog& d) {
    int client_height = d.window()->client->height();
    ASSERT_TRUE(d.SetMenu(&kMenu));
    EXPECT_EQ(d.window()->client->height(), client_height)
        << "the menu bar adds to the window, not the client";
    EXPECT_GT(d.window()->height(), client_height);
    Menu menu = d.GetMenu();
    EXPECT_TRUE(menu.Exists());
    menu.EnableItem(501, false);
    EXPECT_FALSE(menu.IsItemEnabled(501));
    EXPECT_TRUE(menu.IsItemEnabled(502));
    menu.Choose(501);
    menu.Choose(502);
    d.EndDialog(IDOK);
  });
  EXPECT_TRUE(dialog.commands.empty()) << "502 has no handler; 501 was grayed";
  EXPECT_FALSE(dialog.SetMenu(nullptr));
}

TEST(MessageBoxes, AreRecordedWithOwnerCaptionAndText) {
  RecordingDialog dialog(kPlainDialog);
  WindowHandle owner = 0;
  RunModal(dialog, [&](Dialog& d) {
    owner = d.GetSafeHwnd();
    EXPECT_EQ(d.MessageBox("Błąd wewnętrzny programu !", "KT4Config"), IDOK);
    d.EndDialog(IDOK);
  });
  auto boxes = Recorder().boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].caption, "KT4Config");
  EXPECT_EQ(boxes[0].text, "Błąd wewnętrzny programu !");
}

}  // namespace
}  // namespace kt4::ui
