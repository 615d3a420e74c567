// Which key, with the focus where, does what in the USB dialog: Enter finishes a field and restarts
// nothing, a focused button takes Enter, Escape closes the dialog as its close box does, and an Escape
// that closes an open menu or list closes only that. Offscreen, on virtual time, against the simulated
// console behind a scripted adapter.
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/test_hooks.h"
#include "tests/support/typing.h"
#include "tests/usbdlg/usb_config_dialog_fixture.h"

namespace kt4::tests {
namespace {

// What the keys did.
enum class Outcome {
  kNothing,      // the dialog stays as it was, and the console hears nothing
  kConnects,     // "Połącz": the login and the read that follows it
  kReads,        // "Pobierz konfigurację"
  kRestarts,     // "Uruchom ponownie KT4": the console restarts, the dialog is disconnected
  kDisconnects,  // "Rozłącz": the console is logged out
  kCloses,       // the dialog ends (and logs the console out)
};

// Given as keys: the "Plik" menu opened, the focused list's drop-down opened, the window's close box.
constexpr const char* kOpenMenu = "<MENU>";
constexpr const char* kOpenList = "<LIST>";
constexpr const char* kCloseBox = "<CLOSE-BOX>";

struct KeyRow {
  const char* name;
  bool connected;    // the keys come once the dialog is connected (else as it opens)
  int focus;         // the control given the focus first; 0 leaves it where the dialog left it
  const char* keys;  // typed there (tests/support/typing.h), after one of the markers above if any
  Outcome outcome;
};

void PrintTo(const KeyRow& row, std::ostream* os) {
  *os << row.name;
}

std::string Name(const testing::TestParamInfo<KeyRow>& info) {
  return info.param.name;
}

class UsbDialogKeys : public UsbDialogTest, public ::testing::WithParamInterface<KeyRow> {};

// Gives the focus to `focus` and types the row's keys, opening the menu or the list first where the
// row says so.
void Press(CWLan& d, const KeyRow& row) {
  QWidget* window = ui::test_hooks::WindowWidget(d);
  if (row.focus != 0) {
    d.GetDlgItem(row.focus).SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(row.focus).HasFocus(); }));
  } else {
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }));
  }
  std::string keys = row.keys;
  if (keys.starts_with(kCloseBox)) {
    window->close();
    return;
  }
  if (keys.starts_with(kOpenMenu)) {
    QMenuBar* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    bar->setActiveAction(bar->actions().front());
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    keys.erase(0, std::string(kOpenMenu).size());
  } else if (keys.starts_with(kOpenList)) {
    auto* list = qobject_cast<QComboBox*>(ui::test_hooks::ControlWidget(d, row.focus));
    ASSERT_NE(list, nullptr);
    list->showPopup();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    keys.erase(0, std::string(kOpenList).size());
  }
  TypeKeys(keys);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the Escape closed what was open";
}

TEST_P(UsbDialogKeys, DoWhatTheRowSays) {
  const KeyRow& row = GetParam();
  std::vector<std::string> heard;
  std::vector<std::string> boxes;
  DialogState state{};
  unsigned reboots = 0;
  CWLan dialog;
  const int end = RunModal(dialog, [&](ui::Dialog&) {
    if (row.connected) {
      Connect(dialog);
      ASSERT_EQ(ReadState(dialog), ConnectedState());
    } else {
      // Filled in, so that a key that connects connects.
      dialog.GetDlgItem(res::IDC_USB_USER).SetText(sim::kConsoleUser);
      dialog.GetDlgItem(res::IDC_USB_PASSWORD).SetText(sim::kConsolePassword);
    }
    Recorder().Reset();
    console().ClearLines();
    const unsigned reboots_before = console().Reboots();
    Press(dialog, row);
    Pump(std::chrono::milliseconds(30));  // the close box posts its command
    heard = ConsoleLines();
    boxes = BoxTexts();
    reboots = console().Reboots() - reboots_before;
    if (dialog.HasWindow()) {
      state = ReadState(dialog);
    }
    dialog.EndDialog(99);  // nothing when the keys ended it
  });

  EXPECT_EQ(end == ui::IDCANCEL, row.outcome == Outcome::kCloses) << "the dialog ends only when asked";
  EXPECT_EQ(reboots, row.outcome == Outcome::kRestarts ? 1u : 0u) << "restarts";
  auto heard_line = [&](const std::string& line) {
    return std::find(heard.begin(), heard.end(), line) != heard.end();
  };
  switch (row.outcome) {
    case Outcome::kNothing:
      EXPECT_TRUE(heard.empty()) << ::testing::PrintToString(heard);
      EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
      EXPECT_EQ(state, row.connected ? ConnectedState() : DisconnectedState());
      break;
    case Outcome::kConnects:
      EXPECT_TRUE(heard_line(sim::kConsoleUser));
      EXPECT_TRUE(heard_line("show network"));
      EXPECT_EQ(state, ConnectedState());
      break;
    case Outcome::kReads:
      EXPECT_EQ(heard.front(), "show network");
      EXPECT_EQ(boxes, std::vector<std::string>{"Pobrano konfigurację"});
      EXPECT_EQ(state, ConnectedState());
      break;
    case Outcome::kRestarts:
      EXPECT_TRUE(heard_line("boot action=r"));
      EXPECT_TRUE(boxes.empty()) << "nothing asked: no field held a value that was not written";
      EXPECT_EQ(state, DisconnectedState(true));
      break;
    case Outcome::kDisconnects:
      EXPECT_EQ(heard, std::vector<std::string>{"exit"});
      EXPECT_EQ(state, DisconnectedState());
      break;
    case Outcome::kCloses:
      EXPECT_TRUE(heard.empty()) << "the logout follows the run";
      break;
  }
  if (row.outcome == Outcome::kCloses && row.connected) {
    EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"exit"}) << "closing logs the console out";
  }
  EXPECT_FALSE(row.outcome == Outcome::kCloses && backend_.IsOpen(kPort));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbDialogKeys,
    ::testing::Values(
        // Enter finishes a field, a list or nothing at all: "Uruchom ponownie KT4", the default button,
        // is never pressed by it.
        KeyRow{"EnterInTheAddressDoesNothing", true, res::IDC_USB_IP_ADDRESS, "<ENTER>", Outcome::kNothing},
        KeyRow{"EnterAfterTypingAGatewayDoesNothing", true, res::IDC_USB_GATEWAY, "10.10.0.99<ENTER>",
               Outcome::kNothing},
        KeyRow{"EnterInTheDhcpListDoesNothing", true, res::IDC_USB_DHCP, "<ENTER>", Outcome::kNothing},
        KeyRow{"EnterInTheSpeedListDoesNothing", true, res::IDC_USB_ETHERNET_SPEED, "<ENTER>",
               Outcome::kNothing},
        KeyRow{"EnterInTheProfileListDoesNothing", true, res::IDC_USB_PROFILE, "<ENTER>", Outcome::kNothing},
        KeyRow{"EnterWhereTheConnectLeftTheFocusDoesNothing", true, 0, "<ENTER>", Outcome::kNothing},
        KeyRow{"EnterInThePasswordDoesNothing", false, res::IDC_USB_PASSWORD, "<ENTER>", Outcome::kNothing},
        KeyRow{"EnterInTheDeviceListDoesNothing", false, res::IDC_USB_DEVICE_LIST, "<ENTER>",
               Outcome::kNothing},
        // A focused button takes Enter.
        KeyRow{"EnterOnConnectConnects", false, res::IDC_USB_CONNECT, "<ENTER>", Outcome::kConnects},
        KeyRow{"EnterOnReadReads", true, res::IDC_USB_READ_CONFIG, "<ENTER>", Outcome::kReads},
        KeyRow{"EnterOnRestartRestarts", true, ui::IDOK, "<ENTER>", Outcome::kRestarts},
        KeyRow{"EnterOnDisconnectDisconnects", true, res::IDC_USB_DISCONNECT, "<ENTER>",
               Outcome::kDisconnects},
        // Escape closes the dialog, as "Zamknij okno" and the close box do; one that closes an open
        // menu or list closes only that.
        KeyRow{"EscapeInAFieldCloses", true, res::IDC_USB_IP_ADDRESS, "<ESC>", Outcome::kCloses},
        KeyRow{"EscapeWhileDisconnectedCloses", false, res::IDC_USB_USER, "<ESC>", Outcome::kCloses},
        KeyRow{"EscapeInAnOpenMenuClosesOnlyTheMenu", true, res::IDC_USB_IP_ADDRESS, "<MENU><ESC>",
               Outcome::kNothing},
        KeyRow{"EscapeInAnOpenListClosesOnlyTheList", true, res::IDC_USB_PROFILE, "<LIST><ESC>",
               Outcome::kNothing},
        KeyRow{"TheCloseBoxCloses", true, res::IDC_USB_IP_ADDRESS, kCloseBox, Outcome::kCloses}),
    Name);

}  // namespace
}  // namespace kt4::tests
