// Which key, with the focus where, does what: the main window and the network dialogs opened from it,
// offscreen against a simulated converter on 127.0.0.1. No key ends the program or sends anything to a
// converter unasked.
#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "sim/discovery_responder.h"
#include "tests/support/simulated_network.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
namespace sim = kt4::sim;
using kt4::tests::WaitUntil;
using kt4::ui::Dialog;

constexpr sim::Mac kMac{0x00, 0x40, 0x9d, 0x07, 0x07, 0x07};
constexpr const char* kPassword = "tajne";

// What the key did.
enum class Outcome {
  kNothing,           // the window stays, nothing is sent
  kEndsProgram,       // the main window ends
  kOpensInformation,  // the selected converter's information dialog opens
  kCloses,            // the dialog closes, nothing sent
  kAppliesAndCloses,  // the IP settings go to the converter and the dialog closes
  kRestarts,          // the reboot request goes to the converter; the dialog stays
};

// How the key is given: typed keys (tests/support/typing.h), or one of these.
constexpr const char* kCloseBox = "<CLOSE-BOX>";
constexpr const char* kCtrlQ = "<CTRL-Q>";
constexpr const char* kDoubleClick = "<DOUBLE-CLICK>";

struct KeyRow {
  const char* name;
  int dialog;        // IDD_MAIN or the dialog opened from it
  int focus;         // the control given the focus first; 0 leaves the focus where the dialog put it
  const char* keys;  // typed with the focus there
  Outcome outcome;
};

std::string Name(const testing::TestParamInfo<KeyRow>& info) {
  return info.param.name;
}

class WindowKeys : public ::testing::TestWithParam<KeyRow> {
 protected:
  void SetUp() override {
    sim::Converter converter;
    converter.mac = kMac;
    converter.ip = *sim::ParseIpv4("10.0.0.1");
    converter.netmask = *sim::ParseIpv4("255.255.255.0");
    converter.gateway = *sim::ParseIpv4("10.0.0.254");
    converter.password = kPassword;
    responder = kt4::tests::StartSimulator({converter});
  }

  // Requests of one type that the converter received.
  std::size_t Received(std::uint16_t type) const {
    std::size_t count = 0;
    for (const auto& request : responder->Requests()) {
      count += request.type == type ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder;
};

// Gives the focus to `focus` (when not 0) and then the keys of the row.
void Press(Dialog& d, int focus, const std::string& keys) {
  if (focus != 0) {
    d.GetDlgItem(focus).SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(focus).HasFocus(); }));
  } else {
    // Where the dialog put it, once its window is the active one.
    QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
    ASSERT_TRUE(WaitUntil([&] {
      return QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == window;
    }));
  }
  if (keys == kCloseBox) {
    kt4::ui::test_hooks::WindowWidget(d)->close();
  } else if (keys == kCtrlQ) {
    // As the window system delivers it: shortcuts first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
  } else if (keys == kDoubleClick) {
    auto* view =
        static_cast<QAbstractItemView*>(kt4::ui::test_hooks::ControlWidget(d, res::IDC_CONVERTER_LIST));
    const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    // As the window system reports a double click: press, release, the second press, release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      const bool down = type != QEvent::MouseButtonRelease;
      QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                        down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &event);
    }
  } else {
    kt4::tests::TypeKeys(keys);
  }
  kt4::tests::Pump(std::chrono::milliseconds(30));  // the close box posts its command
}

// Called last in a dialog's script: `ended` tells, once the run is over, whether the keys ended it. A run
// that was ended is gone before a timer started now can fire; one that is still open is ended then.
void NoteWhetherEnded(Dialog& d, bool& ended) {
  ended = true;
  QTimer::singleShot(50, kt4::ui::test_hooks::WindowWidget(d), [&d, &ended] {
    ended = false;
    d.EndDialog(kt4::ui::IDCANCEL);
  });
}

TEST_P(WindowKeys, DoWhatTheRowSays) {
  const KeyRow& row = GetParam();
  bool information_opened = false;
  bool child_closed = false;
  if (row.dialog == res::IDD_MAIN || row.dialog == res::IDD_CONVERTER_INFO) {
    kt4::tests::OnNextModal(res::IDD_CONVERTER_INFO, [&](Dialog& info) {
      information_opened = true;
      if (row.dialog == res::IDD_CONVERTER_INFO) {
        Press(info, row.focus, row.keys);
        NoteWhetherEnded(info, child_closed);
      } else {
        info.EndDialog(kt4::ui::IDCANCEL);
      }
    });
  }
  CMainDlg main;
  int end = kt4::tests::RunModal(main, [&](Dialog& d) {
    kt4::ui::ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));
    if (row.dialog == res::IDD_MAIN) {
      Press(d, row.focus, row.keys);
    } else if (row.dialog != res::IDD_CONVERTER_INFO) {
      kt4::tests::OnNextModal(row.dialog, [&](Dialog& child) {
        // The password is there, so that a key that sends sends what the converter takes.
        const int password =
            row.dialog == res::IDD_IP_SETTINGS ? res::IDC_IP_PASSWORD : res::IDC_RESTART_PASSWORD;
        child.GetDlgItem(password).SetText(kPassword);
        Press(child, row.focus, row.keys);
        if (row.outcome == Outcome::kRestarts) {
          EXPECT_TRUE(WaitUntil([&] { return child.GetDlgItem(res::IDC_RESTART).IsEnabled(); }));
        }
        if (row.dialog == res::IDD_IP_SETTINGS) {
          // "Zastosuj" asks the converter and sends on a worker, and comes back with the reply.
          EXPECT_TRUE(WaitUntil([&] { return child.GetDlgItem(kt4::ui::IDOK).IsEnabled(); }));
        }
        NoteWhetherEnded(child, child_closed);
      });
      kt4::ui::Button(&d,
                      row.dialog == res::IDD_IP_SETTINGS ? res::IDC_IP_SETTINGS : res::IDC_RESTART_CONVERTER)
          .Click();
    } else {
      kt4::ui::Button(&d, res::IDC_CONVERTER_INFO).Click();
    }
    d.EndDialog(99);  // nothing when the key ended it
  });
  const bool program_ended = end == kt4::ui::IDCANCEL;
  EXPECT_EQ(program_ended, row.outcome == Outcome::kEndsProgram) << "the program ends only when asked";
  if (row.dialog == res::IDD_MAIN) {
    EXPECT_EQ(information_opened, row.outcome == Outcome::kOpensInformation);
  } else {
    EXPECT_EQ(child_closed, row.outcome == Outcome::kCloses || row.outcome == Outcome::kAppliesAndCloses);
  }
  EXPECT_EQ(Received(3) + Received(7), row.outcome == Outcome::kAppliesAndCloses ? 1u : 0u)
      << "configuration requests";
  EXPECT_EQ(Received(5), row.outcome == Outcome::kRestarts ? 1u : 0u) << "reboot requests";
  EXPECT_TRUE(kt4::tests::Recorder().boxes().empty());
  EXPECT_EQ(kt4::tests::PendingModalScripts(), row.dialog == res::IDD_MAIN && !information_opened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowKeys,
    ::testing::Values(
        // The main window: no default button; it ends only by "Zamknij", its close box and Ctrl+Q.
        KeyRow{"MainEnterOnTheListOpensInformation", res::IDD_MAIN, res::IDC_CONVERTER_LIST, "<ENTER>",
               Outcome::kOpensInformation},
        KeyRow{"MainEnterWhereTheWindowOpensOpensInformation", res::IDD_MAIN, 0, "<ENTER>",
               Outcome::kOpensInformation},
        KeyRow{"MainDoubleClickOnARowOpensInformation", res::IDD_MAIN, 0, kDoubleClick,
               Outcome::kOpensInformation},
        KeyRow{"MainEnterOnAButtonPressesIt", res::IDD_MAIN, res::IDC_CONVERTER_INFO, "<ENTER>",
               Outcome::kOpensInformation},
        KeyRow{"MainEscapeOnTheListDoesNothing", res::IDD_MAIN, res::IDC_CONVERTER_LIST, "<ESC>",
               Outcome::kNothing},
        KeyRow{"MainEscapeOnAButtonDoesNothing", res::IDD_MAIN, res::IDC_REFRESH_LIST, "<ESC>",
               Outcome::kNothing},
        KeyRow{"MainEnterOnZamknijEnds", res::IDD_MAIN, kt4::ui::IDCANCEL, "<ENTER>", Outcome::kEndsProgram},
        KeyRow{"MainCloseBoxEnds", res::IDD_MAIN, res::IDC_CONVERTER_LIST, kCloseBox, Outcome::kEndsProgram},
        KeyRow{"MainCtrlQEnds", res::IDD_MAIN, res::IDC_CONVERTER_LIST, kCtrlQ, Outcome::kEndsProgram},
        // IP settings ("Zastosuj" is the default button).
        KeyRow{"IpEnterInThePasswordApplies", res::IDD_IP_SETTINGS, res::IDC_IP_PASSWORD, "<ENTER>",
               Outcome::kAppliesAndCloses},
        KeyRow{"IpEnterInAnAddressApplies", res::IDD_IP_SETTINGS, res::IDC_IP_MASK, "<ENTER>",
               Outcome::kAppliesAndCloses},
        KeyRow{"IpEscapeCloses", res::IDD_IP_SETTINGS, res::IDC_IP_ADDRESS, "<ESC>", Outcome::kCloses},
        KeyRow{"IpCloseBoxCloses", res::IDD_IP_SETTINGS, res::IDC_IP_PASSWORD, kCloseBox, Outcome::kCloses},
        KeyRow{"IpSpaceWhereTheDialogOpensKeepsTheMode", res::IDD_IP_SETTINGS, 0, " ", Outcome::kNothing},
        KeyRow{"IpTabIntoTheModesThenSpaceKeepsTheMode", res::IDD_IP_SETTINGS, kt4::ui::IDCANCEL, "<TAB> ",
               Outcome::kNothing},
        // Restart ("Restart" is the default button, "Zamknij" is IDOK).
        KeyRow{"RestartEnterInThePasswordRestarts", res::IDD_RESTART, res::IDC_RESTART_PASSWORD, "<ENTER>",
               Outcome::kRestarts},
        KeyRow{"RestartEnterOnZamknijCloses", res::IDD_RESTART, kt4::ui::IDOK, "<ENTER>", Outcome::kCloses},
        KeyRow{"RestartEscapeCloses", res::IDD_RESTART, res::IDC_RESTART_PASSWORD, "<ESC>", Outcome::kCloses},
        KeyRow{"RestartCloseBoxCloses", res::IDD_RESTART, res::IDC_RESTART_PASSWORD, kCloseBox,
               Outcome::kCloses},
        // Information: read-only.
        KeyRow{"InformationEnterCloses", res::IDD_CONVERTER_INFO, 0, "<ENTER>", Outcome::kCloses},
        KeyRow{"InformationEscapeCloses", res::IDD_CONVERTER_INFO, 0, "<ESC>", Outcome::kCloses}),
    Name);

// The modes pair as Space leaves it: the converter was static and stays so.
TEST_F(WindowKeys, SpaceOnTheModesNeverSwitchesToDhcp) {
  bool static_checked = false;
  CMainDlg main;
  kt4::tests::RunModal(main, [&](Dialog& d) {
    ASSERT_TRUE(
        WaitUntil([&] { return kt4::ui::ListView(&d, res::IDC_CONVERTER_LIST).GetItemData(0) != 0; }));
    kt4::tests::OnNextModal(res::IDD_IP_SETTINGS, [&](Dialog& ip) {
      Press(ip, kt4::ui::IDCANCEL, "<TAB> ");
      static_checked = kt4::ui::Button(&ip, res::IDC_IP_MODE_STATIC).GetCheck() &&
                       ip.GetDlgItem(res::IDC_IP_ADDRESS).IsEnabled();
      ip.EndDialog(kt4::ui::IDCANCEL);
    });
    kt4::ui::Button(&d, res::IDC_IP_SETTINGS).Click();
    d.EndDialog(99);
  });
  EXPECT_TRUE(static_checked);
}

}  // namespace
