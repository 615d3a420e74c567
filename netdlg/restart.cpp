#include "netdlg/restart.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "addp/batch.h"
#include "addp/password.h"
#include "addp/restart_follow.h"
#include "netdlg/converter_info.h"
#include "netdlg/request_result.h"
#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/ui/application.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"

namespace res = kt4::res;
namespace addp = kt4::addp;

namespace {

// The worker's reports to the window.
constexpr kt4::MessageId kWmRebootAnswered = kt4::kWmApp + 0x31;
constexpr kt4::MessageId kWmConverterPolled = kt4::kWmApp + 0x32;
constexpr kt4::MessageId kWmFollowEnded = kt4::kWmApp + 0x33;

// The status line's count of the seconds waited is brought up to date this often.
constexpr int kWaitTimer = 1;
constexpr int kWaitTickMs = 1000;

constexpr const char* kRefusalHeading = kt4::TrMark("Wystąpił błąd przy restarcie konwertera.");
constexpr const char* kDoneText = kt4::TrMark("Operacja przeprowadzona pomyślnie.\n");

}  // namespace

// One press of "Restart": what the worker needs, and what it reports.
struct CRestart::Follow {
  // Written by the user-interface thread before the worker starts; the worker only reads them. The
  // context is the worker's alone until the user-interface thread has joined it and frees it.
  AddpContext* context = nullptr;
  std::array<std::uint8_t, 6> mac{};
  std::string password;  // as the converters take it; the request batch keeps its own copy
  kt4::WindowHandle window = 0;

  // Set by the user-interface thread; the worker stops at its next look at the network (every request
  // slice, 200 ms), sends nothing more and posts nothing more.
  std::atomic<bool> stop{false};

  // Written by the worker, under the lock, before it posts the message that announces them; read by the
  // user-interface thread when that message arrives.
  std::mutex mutex;
  RequestReport reboot{false, false, {}};
  kt4::clock::TimePoint wait_started{};
  bool ready = false;
};

// The reboot request, then the converter followed as addp::RestartFollow follows one. Every request is
// the one the single-converter functions send (addp/batch.h), on a batch only so that a stop takes effect
// within one look; the follow's queries go out on sockets opened after the reboot request has ended, so
// that no answer from before the restart is taken for one after it.
void CRestart::FollowThreadProc(const std::shared_ptr<Follow>& follow) {
  auto stop = [&follow] { return follow->stop.load(); };
  addp::RequestBatch batch(follow->context, follow->password);
  std::fill(follow->password.begin(), follow->password.end(), '\0');

  addp::BatchResult answer;  // no reply (-1) unless one comes
  if (batch.Submit(0, {addp::BatchOperation::kReboot, follow->mac})) {
    addp::BatchSummary summary = batch.Run([&](const addp::BatchResult& result) { answer = result; }, stop);
    if (summary.stopped) {
      return;
    }
  }
  const RequestReport report = DescribeRequestResult(
      answer.result, true, MakeRequestResult(answer.error_code, answer.message), kRefusalHeading, kDoneText);
  {
    std::lock_guard lock(follow->mutex);
    follow->reboot = report;
    follow->wait_started = kt4::clock::Now();
  }
  kt4::PostMessage(follow->window, kWmRebootAnswered, 0, 0);
  if (!report.accepted) {
    return;
  }

  bool ready = false;
  addp::RestartFollow restart(batch);
  if (restart.Follow(0, follow->mac)) {
    addp::BatchSummary summary = batch.Run(
        [&](const addp::BatchResult& result) {
          if (restart.Take(result) == addp::FollowStep::kBack) {
            ready = true;  // the answer is dropped: the list's record stays as it is
            return;
          }
          kt4::PostMessage(follow->window, kWmConverterPolled, 0, 0);
        },
        stop);
    if (summary.stopped) {
      return;
    }
  }
  {
    std::lock_guard lock(follow->mutex);
    follow->ready = ready;
  }
  kt4::PostMessage(follow->window, kWmFollowEnded, 0, 0);
}

CRestart::CRestart(kt4::ui::Dialog* parent) : Dialog(*res::FindDialogTemplate(res::IDD_RESTART), parent) {
  MapCommand(res::IDC_RESTART, [this] { OnRestart(); });
  MapMessage(kWmRebootAnswered, [this](std::uintptr_t, std::intptr_t) {
    OnRebootAnswered();
    return 0;
  });
  MapMessage(kWmConverterPolled, [this](std::uintptr_t, std::intptr_t) {
    OnConverterPolled();
    return 0;
  });
  MapMessage(kWmFollowEnded, [this](std::uintptr_t, std::intptr_t) {
    OnFollowEnded();
    return 0;
  });
}

CRestart::~CRestart() {
  StopFollowing();
  EndFollow();
}

void CRestart::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Text(res::IDC_RESTART_NAME, m_strName);
  dx.Text(res::IDC_RESTART_MAC, m_strMac);
  dx.Text(res::IDC_RESTART_PASSWORD, m_strPassword);
  dx.MaxChars(res::IDC_RESTART_PASSWORD, m_strPassword, kMaxPasswordChars);
  dx.Text(res::IDC_RESTART_STATUS, m_strStatus);
}

bool CRestart::OnInitDialog() {
  EndFollow();  // a worker of an earlier run that was still stopping
  Dialog::OnInitDialog();
  ReplaceModuleName(m_pDevice);
  m_strMac = AddpFormatMac(m_pDevice->mac);
  m_strName = kt4::Cp1250ToUtf8(m_pDevice->device_name);
  UpdateData(false);  // the status line stays blank until the first restart
  return true;
}

void CRestart::OnRestart() {
  if (m_follow != nullptr) {
    return;  // one follow at a time ("Restart" is disabled meanwhile)
  }
  AddpContext* context = m_pInit(kAddpMagic);
  UpdateData(true);
  if (context == nullptr) {
    // Nothing can be sent without a context: the client's answer for it, at once.
    RequestReport report = DescribeRequestResult(AddpReboot(context, m_pDevice->mac, ""), false,
                                                 ReadRequestResult(context), kRefusalHeading, kDoneText);
    MessageBox(report.message, kt4::ui::kAppTitle);
    return;
  }
  auto follow = std::make_shared<Follow>();
  follow->context = context;
  std::memcpy(follow->mac.data(), m_pDevice->mac, follow->mac.size());
  follow->password = addp::WirePassword(m_strPassword);
  follow->window = GetSafeHwnd();
  if (!m_worker.Start([follow] { FollowThreadProc(follow); })) {
    AddpFree(context);
    MessageBox(res::LoadString(res::IDS_INTERNAL_ERROR), kt4::ui::kAppTitle);
    return;
  }
  m_follow = std::move(follow);
  GetDlgItem(res::IDC_RESTART).Enable(false);
}

void CRestart::OnRebootAnswered() {
  if (m_follow == nullptr) {
    return;
  }
  RequestReport report;
  {
    std::lock_guard lock(m_follow->mutex);
    report = m_follow->reboot;
  }
  if (!report.accepted) {
    // The status line is not changed.
    EndFollow();
    MessageBox(report.message, kt4::ui::kAppTitle);
    return;
  }
  m_strStatus = kt4::Tr("Status: Restart");
  ShowStatus(m_strStatus);
  // The window works while it waits (the status line counts the seconds): the busy cursor, over this
  // dialog only.
  SetBusyCursor(true);
  SetTimer(kWaitTimer, kWaitTickMs);
}

void CRestart::OnConverterPolled() {
  ShowWaited();
}

void CRestart::OnTimer(int timer_id) {
  if (timer_id == kWaitTimer) {
    ShowWaited();
  }
}

void CRestart::ShowWaited() {
  if (m_follow == nullptr) {
    return;
  }
  kt4::clock::TimePoint started;
  {
    std::lock_guard lock(m_follow->mutex);
    started = m_follow->wait_started;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(kt4::clock::Now() - started);
  m_strStatus = kt4::TrFill(kWaitingStatus, {std::to_string(std::max<long long>(0, waited.count()))});
  ShowStatus(m_strStatus);
}

void CRestart::OnFollowEnded() {
  if (m_follow == nullptr) {
    return;
  }
  bool ready;
  {
    std::lock_guard lock(m_follow->mutex);
    ready = m_follow->ready;
  }
  EndFollow();
  m_strStatus = ready ? kt4::Tr("Status: Gotowy") : kt4::Tr("Status: Przekroczony czas");
  ShowStatus(m_strStatus);
}

void CRestart::ShowStatus(const std::string& status) {
  GetDlgItem(res::IDC_RESTART_STATUS).SetText(status);
}

void CRestart::StopFollowing() {
  if (m_follow != nullptr) {
    m_follow->stop = true;
  }
}

void CRestart::EndFollow() {
  if (m_follow == nullptr) {
    return;
  }
  m_worker.Join();
  AddpFree(m_follow->context);
  m_follow.reset();
  SetBusyCursor(false);
  KillTimer(kWaitTimer);
  GetDlgItem(res::IDC_RESTART).Enable(true);
}

void CRestart::OnDestroy() {
  // However the dialog ends ("Zamknij", Escape, the close box), the worker ends at its next look; it is
  // waited for once the window is gone (EndFollow), so that the window closes at once.
  StopFollowing();
}
