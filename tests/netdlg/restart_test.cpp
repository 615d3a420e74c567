// The restart dialog offscreen against a simulated converter on 127.0.0.1, on virtual time, so that forty
// polls of 7.5 s queries are counted exactly in a moment.
#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>

#include "netdlg/request_result.h"
#include "netdlg/restart.h"
#include "platform/base/clock.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "sim/discovery_responder.h"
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
      // Can be read straight after the click, because the handler returns only when the polling is
      // over, so the line already shows the outcome.
      status = d.GetDlgItem(res::IDC_RESTART_STATUS).GetText();
      EXPECT_TRUE(d.HasWindow()) << "the dialog stays open in every case";
      Button(&d, kt4::ui::IDOK).Click();  // "Zamknij"
    });
    return status;
  }

  // Discovery queries for the converter that followed the reboot request.
  int QueriesAfterReboot() {
    // Counts queries (type 1) only from the first reboot request (type 5) onwards. A log of types
    // 1, 5, 1, 1 gives 2: the query before the reboot is left out and the reboot itself adds
    // nothing. Without a reboot request the result is 0.
    int queries = 0;
    bool rebooted = false;
    for (const auto& r : responder->Requests()) {
      rebooted = rebooted || r.type == 5;
      queries += rebooted && r.type == 1 ? 1 : 0;
    }
    return queries;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder;
};

TEST_F(RestartDialog, FollowsTheConverterUntilItAnswersAgain) {
  struct Case {
    unsigned silent_queries;  // queries the converter lets pass after the reboot
    const char* status;
    int queries;  // the first query plus the polls
  };
  // The dialog sends one query and then at most 40 polls. With 12 silent queries the 13th is
  // answered. With 40 the 41st, the last one allowed, still succeeds; with 41 that one goes
  // unanswered too, so the count stays at 41 and the status reports the timeout.
  for (const Case& c : {Case{0, "Status: Gotowy", 1}, Case{12, "Status: Gotowy", 13},
                        Case{40, "Status: Gotowy", 41}, Case{41, "Status: Przekroczony czas", 41}}) {
    SCOPED_TRACE(c.silent_queries);
    responder->ClearRequests();
    responder->SetRebootSilence({std::chrono::seconds(0), c.silent_queries});
    Recorder().Reset();
    EXPECT_EQ(Restart(kRestartPassword), c.status);
    EXPECT_EQ(QueriesAfterReboot(), c.queries);
    EXPECT_TRUE(Recorder().boxes().empty());
    // The wait cursor is shown once for the whole wait and not once per poll, and the depth of 0
    // shows that it is also taken back after a timeout.
    EXPECT_EQ(Recorder().wait_cursor_shows(), 1);
    EXPECT_EQ(Recorder().wait_cursor_depth(), 0);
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

TEST_F(RestartDialog, NoReplyToTheRebootIsReportedAndNothingIsPolled) {
  responder->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
  EXPECT_EQ(Restart(kRestartPassword), "");
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text, kNoReplyMessage);
  EXPECT_EQ(QueriesAfterReboot(), 0);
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

TEST_F(RestartDialog, StatusRestartIsPaintedBeforeTheWait) {
  // Three unanswered queries make the handler really wait, so a paint left until after the wait
  // would show the final status instead.
  responder->SetRebootSilence({std::chrono::seconds(0), 3});
  AddpDevice record = Record();
  CRestart dialog(nullptr);
  dialog.m_pDevice = &record;
  PaintWatcher watcher;
  RunModal(dialog, [&](Dialog& d) {
    QWidget* status = kt4::ui::test_hooks::ControlWidget(d, res::IDC_RESTART_STATUS);
    kt4::tests::Pump(std::chrono::milliseconds(20));  // first paint of the window
    status->installEventFilter(&watcher);
    watcher.painted.clear();
    d.GetDlgItem(res::IDC_RESTART_PASSWORD).SetText(kRestartPassword);
    d.SendCommand(res::IDC_RESTART);
    // Until the handler returned no event was processed: any paint seen so far was forced before the wait.
    ASSERT_FALSE(watcher.painted.empty());
    // Only the first paint matters; later ones may already show how the restart ended.
    EXPECT_EQ(watcher.painted.front(), "Status: Restart");
    status->removeEventFilter(&watcher);
    d.SendCommand(kt4::ui::IDCANCEL);
  });
}

}  // namespace
