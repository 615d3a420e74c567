// The restart dialog offscreen against a simulated converter on 127.0.0.1, on virtual time, so that forty
// polls of 7.5 s queries are counted exactly in a moment, and the window is looked at while its worker
// follows the converter.
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "netdlg/request_result.h"
#include "netdlg/restart.h"
#include "platform/base/clock.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "sim/discovery_responder.h"
#include "tests/support/gate.h"
#include "tests/support/simulated_network.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
namespace sim = kt4::sim;
using kt4::tests::Recorder;
using kt4::tests::RunModal;
using kt4::ui::Button;
using kt4::ui::Dialog;

// The last two bytes test the display as well: they have to appear as "0b", with its leading zero,
// and as "ff".
constexpr sim::Mac kRestartMac{0x00, 0x40, 0x9d, 0x2a, 0x0b, 0xff};
constexpr const char* kRestartPassword = "dbps";

// Discovery queries for the converter that followed the reboot request.
int QueriesAfterReboot(const sim::DiscoveryResponder& responder) {
  int queries = 0;
  bool rebooted = false;
  for (const auto& r : responder.Requests()) {
    rebooted = rebooted || r.type == 5;
    queries += rebooted && r.type == 1 ? 1 : 0;
  }
  return queries;
}

// Holds only the MAC address and a name, which is enough for this dialog: neither the reboot nor
// the polling in these tests needs an address in the record.
AddpDevice Record() {
  AddpDevice d{};
  d.size = sizeof d;
  std::memcpy(d.mac, kRestartMac.data(), 6);
  std::snprintf(d.device_name, sizeof d.device_name, "Digi Connect ME");
  return d;
}

class RestartDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Converter c;
    c.mac = kRestartMac;
    c.password = kRestartPassword;
    responder = kt4::tests::StartSimulator({c});
    // Turned on for every test here, because most of them wait for replies that do not come.
    // TearDown turns it off again so that later tests in the same process get real time.
    kt4::clock::UseVirtualTime(true);
  }
  void TearDown() override { kt4::clock::UseVirtualTime(false); }

  // Presses "Restart" with `password` and gives the status line afterwards.
  std::string Restart(const std::string& password) {
    AddpDevice record = Record();
    CRestart dialog(nullptr);
    dialog.m_pDevice = &record;
    std::string status;
    RunModal(dialog, [&](Dialog& d) {
      EXPECT_EQ(d.GetDlgItem(res::IDC_RESTART_STATUS).GetText(), "") << "blank until the first restart";
      EXPECT_EQ(d.GetDlgItem(res::IDC_RESTART_NAME).GetText(), "Konwerter KT4");
      EXPECT_EQ(d.GetDlgItem(res::IDC_RESTART_MAC).GetText(), "00:40:9d:2a:0b:ff");
      EXPECT_EQ(kt4::ui::Edit(&d, res::IDC_RESTART_PASSWORD).GetLimitText(), 255);
      d.GetDlgItem(res::IDC_RESTART_PASSWORD).SetText(password);
      Button(&d, res::IDC_RESTART).Click();
      EXPECT_FALSE(d.GetDlgItem(res::IDC_RESTART).IsEnabled()) << "one restart at a time";
      // The worker's reports arrive through the window's messages; "Restart" comes back at the end.
      EXPECT_TRUE(kt4::tests::WaitUntil([&] { return d.GetDlgItem(res::IDC_RESTART).IsEnabled(); }));
      status = d.GetDlgItem(res::IDC_RESTART_STATUS).GetText();
      EXPECT_EQ(kt4::ui::test_hooks::WindowWidget(d)->cursor().shape(), Qt::ArrowCursor)
          << "the window's own cursor again";
      EXPECT_TRUE(d.HasWindow()) << "the dialog stays open in every case";
      Button(&d, kt4::ui::IDOK).Click();  // "Zamknij"
    });
    return status;
  }

  int QueriesAfterReboot() { return ::QueriesAfterReboot(*responder); }

  std::unique_ptr<sim::DiscoveryResponder> responder;
};

TEST_F(RestartDialog, FollowsTheConverterUntilItAnswersAgain) {
  struct Case {
    unsigned silent_queries;  // queries the converter lets pass after the reboot
    const char* status;
    int queries;  // the first query plus the polls
  };
  for (const Case& c : {Case{0, "Status: Gotowy", 1}, Case{12, "Status: Gotowy", 13},
                        Case{40, "Status: Gotowy", 41}, Case{41, "Status: Przekroczony czas", 41}}) {
    SCOPED_TRACE(c.silent_queries);
    responder->ClearRequests();
    responder->SetRebootSilence({std::chrono::seconds(0), c.silent_queries});
    Recorder().Reset();
    EXPECT_EQ(Restart(kRestartPassword), c.status);
    EXPECT_EQ(QueriesAfterReboot(), c.queries);
    EXPECT_TRUE(Recorder().boxes().empty());
    EXPECT_EQ(Recorder().wait_cursor_shows(), 0) << "no wait cursor over the whole program";
  }
}

TEST_F(RestartDialog, RefusedPasswordShowsTheErrorAndLeavesTheStatus) {
  EXPECT_EQ(Restart("zle"), "");
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text,
            "Wystąpił błąd przy restarcie konwertera.\nNumer błędu: 1\nTreść błędu: Brak autoryzacji\n");
  EXPECT_EQ(QueriesAfterReboot(), 0) << "no polling after a refused reboot";
  // The converter falls silent only when it reboots, so this confirms that the refused request had
  // no effect on it.
  EXPECT_FALSE(responder->IsSilent(kRestartMac));
}

TEST_F(RestartDialog, NoReplyOrOneCutShortIsReportedAndNothingIsPolled) {
  for (auto [fault, message] : {std::pair{sim::FaultKind::kDrop, kNoReplyMessage},
                                std::pair{sim::FaultKind::kCutBeforeResult, kCutShortMessage}}) {
    SCOPED_TRACE(message);
    Recorder().Reset();
    responder->ClearFaults();
    responder->InjectFault({fault, std::nullopt, {}});
    EXPECT_EQ(Restart(kRestartPassword), "");
    ASSERT_EQ(Recorder().boxes().size(), 1u);
    EXPECT_EQ(Recorder().boxes()[0].text, message);
    EXPECT_EQ(QueriesAfterReboot(), 0);
  }
}

// Shows a fixed Polish text here, where the IP settings dialog shows the converter's own. The
// outcome is not followed up as a restart: the status stays blank and no query is sent.
TEST_F(RestartDialog, ARefusalWithoutAnErrorCodeIsReportedAsDoneAndNothingIsPolled) {
  responder->InjectFault({sim::FaultKind::kFlagWithoutCode, std::nullopt, {}});
  EXPECT_EQ(Restart(kRestartPassword), "");
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text, "Operacja przeprowadzona pomyślnie.\n");
  EXPECT_EQ(QueriesAfterReboot(), 0);
}

AddpContext* FailingRestartInit(std::uint32_t) {
  return nullptr;
}

TEST_F(RestartDialog, NoContextForTheRequestShowsErrorMinusOne) {
  AddpDevice record = Record();
  CRestart dialog(nullptr);
  dialog.m_pDevice = &record;
  dialog.m_pInit = FailingRestartInit;
  // Neither blank nor a real status, so the check for "" cannot pass merely because the callback
  // never read the line.
  std::string status = "unset";
  RunModal(dialog, [&](Dialog& d) {
    Button(&d, res::IDC_RESTART).Click();
    status = d.GetDlgItem(res::IDC_RESTART_STATUS).GetText();
    d.SendCommand(kt4::ui::IDCANCEL);
  });
  EXPECT_EQ(status, "");
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text,
            "Wystąpił błąd przy restarcie konwertera.\nNumer błędu: -1\nTreść błędu: \n");
  EXPECT_EQ(responder->RequestCount(), 0u);
}

// Records the texts the status line had whenever it was painted.
class PaintWatcher : public QObject {
 public:
  // Runs before the label handles the event, so it notes the text about to be painted. Returning
  // false passes the event on and the label is still drawn. The cast holds only for a QLabel, so
  // install it on nothing else.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted.push_back(static_cast<QLabel*>(watched)->text().toStdString());
    }
    return false;
  }
  std::vector<std::string> painted;
};

// Holds the thread that follows the converter once the converter has had `queries` queries after the
// reboot: on virtual time that thread moves the clock itself, so the test stops it to look at the window
// in the middle of the wait. The hook runs where that thread lets the simulators settle before each look
// at the network.
class ParkedFollow {
 public:
  ParkedFollow(const sim::DiscoveryResponder& responder, int queries) {
    hook_ = kt4::clock::AddSettleHook([this, &responder, queries] {
      if (QueriesAfterReboot(responder) >= queries && !passed_.exchange(true)) {
        gate_.Pass();  // once
      }
    });
  }
  ~ParkedFollow() {
    Release();
    kt4::clock::RemoveSettleHook(hook_);
  }
  bool Parked() { return gate_.Reached(); }
  void Release() { gate_.Open(); }

 private:
  kt4::tests::Gate gate_{"the restart's follow, which closing the dialog should not have waited for"};
  std::atomic<bool> passed_{false};
  int hook_ = 0;
};

// While it waits the window works: it repaints, counts the seconds waited, keeps "Restart" disabled; and
// "Zamknij", Escape and the close box stop the following and close the dialog at once, with no question
// or message, while the converter is still silent.
TEST_F(RestartDialog, WhileItWaitsTheWindowWorksAndEveryWayOutStopsAtOnce) {
  enum class Way { kZamknij, kEscape, kCloseBox };
  for (Way way : {Way::kZamknij, Way::kEscape, Way::kCloseBox}) {
    SCOPED_TRACE(static_cast<int>(way));
    responder->ClearRequests();
    // Silent for the queries the test lets through; the next round's reboot finds it answering again.
    responder->SetRebootSilence({std::chrono::seconds(0), 3});
    Recorder().Reset();
    AddpDevice record = Record();
    std::optional<ParkedFollow> parked;
    parked.emplace(*responder, 3);  // the first query and two polls
    int end = 0;
    {
      CRestart dialog(nullptr);
      dialog.m_pDevice = &record;
      PaintWatcher watcher;
      end = RunModal(dialog, [&](Dialog& d) {
        QWidget* status = kt4::ui::test_hooks::ControlWidget(d, res::IDC_RESTART_STATUS);
        status->installEventFilter(&watcher);
        d.GetDlgItem(res::IDC_RESTART_PASSWORD).SetText(kRestartPassword);
        Button(&d, res::IDC_RESTART).Click();
        ASSERT_TRUE(kt4::tests::WaitUntil([&] { return parked->Parked(); }));
        // Each query after the first came a reply wait and a pause after the one before: 2 x 8 s.
        const std::string waiting = "Status: Restart (16 s)";
        EXPECT_TRUE(kt4::tests::WaitUntil([&] {
          return std::find(watcher.painted.begin(), watcher.painted.end(), waiting) != watcher.painted.end();
        })) << "painted while the converter is followed";
        EXPECT_EQ(d.GetDlgItem(res::IDC_RESTART_STATUS).GetText(), waiting);
        EXPECT_FALSE(d.GetDlgItem(res::IDC_RESTART).IsEnabled());
        EXPECT_EQ(Recorder().wait_cursor_shows(), 0) << "no wait cursor over the whole program";
        EXPECT_EQ(kt4::ui::test_hooks::WindowWidget(d)->cursor().shape(), Qt::BusyCursor);
        status->removeEventFilter(&watcher);
        switch (way) {
          case Way::kZamknij:
            Button(&d, kt4::ui::IDOK).Click();
            break;
          case Way::kEscape: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(kt4::ui::test_hooks::WindowWidget(d), &escape);
            break;
          }
          case Way::kCloseBox:
            kt4::ui::test_hooks::WindowWidget(d)->close();
            break;
        }
      });
      // The window is gone while the follow is still held: closing did not wait for it.
      EXPECT_TRUE(parked->Parked());
      parked.reset();  // lets it go: it sees the stop at its next look and ends
    }
    EXPECT_EQ(end, way == Way::kZamknij ? kt4::ui::IDOK : kt4::ui::IDCANCEL);
    EXPECT_TRUE(Recorder().boxes().empty()) << "no question and no message";
    EXPECT_EQ(Recorder().wait_cursor_depth(), 0);
    EXPECT_EQ(QueriesAfterReboot(), 3) << "nothing was sent after the stop";
  }
}

// A password with Polish letters goes out in Windows-1250, as the converters hold it: the reboot request
// carries one byte a letter, and the converter takes it and restarts.
TEST_F(RestartDialog, APasswordWithPolishLettersGoesOutInWindows1250) {
  const std::string wire = "\xa3\xf3\x64\x9f";  // "Łódź"
  sim::Converter converter = *responder->FindConverter(kRestartMac);
  converter.password = wire;
  ASSERT_TRUE(responder->ReplaceConverter(converter));
  responder->SetRebootSilence({std::chrono::seconds(0), 0});
  EXPECT_EQ(Restart("Łódź"), "Status: Gotowy");
  EXPECT_TRUE(Recorder().boxes().empty());
  std::vector<sim::ReceivedRequest> reboots;
  for (const auto& r : responder->Requests()) {
    if (r.type == 5) {
      reboots.push_back(r);
    }
  }
  ASSERT_EQ(reboots.size(), 1u);
  ASSERT_GE(reboots[0].bytes.size(), 15u);
  EXPECT_EQ(reboots[0].bytes[14], wire.size()) << "the password's length byte";
  EXPECT_EQ(std::string(reboots[0].bytes.begin() + 15, reboots[0].bytes.end()), wire);
}

}  // namespace
