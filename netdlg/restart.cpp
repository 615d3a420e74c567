/*
 * Reboots one converter with its password and then waits until it answers discovery queries again.
 * OnRestart sends the request, reports a failure in a message box, or else shows the progress in
 * the status line while WaitForConverter polls. One context serves both the reboot and the
 * polling, so it is freed only at the end. The dialog stays open whatever the outcome.
 */
#include "netdlg/restart.h"

#include "netdlg/converter_info.h"
#include "netdlg/request_result.h"
#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/ui/application.h"
#include "res/resource.h"
#include "res/resources.h"

namespace res = kt4::res;

CRestart::CRestart(kt4::ui::Dialog* parent) : Dialog(*res::FindDialogTemplate(res::IDD_RESTART), parent) {
  MapCommand(res::IDC_RESTART, [this] { OnRestart(); });
}

void CRestart::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Text(res::IDC_RESTART_NAME, m_strName);
  dx.Text(res::IDC_RESTART_MAC, m_strMac);
  dx.Text(res::IDC_RESTART_PASSWORD, m_strPassword);
  dx.MaxChars(res::IDC_RESTART_PASSWORD, m_strPassword, kMaxPasswordChars);
  dx.Text(res::IDC_RESTART_STATUS, m_strStatus);
}

bool CRestart::OnInitDialog() {
  Dialog::OnInitDialog();
  // Renames first, so that m_strName below takes the program's own name for the converter.
  ReplaceModuleName(m_pDevice);
  m_strMac = AddpFormatMac(m_pDevice->mac);
  m_strName = kt4::Cp1250ToUtf8(m_pDevice->device_name);
  UpdateData(false);  // the status line stays blank until the first restart
  return true;
}

void CRestart::OnRestart() {
  AddpContext* context = m_pInit(kAddpMagic);
  // Fetches the typed password; the UpdateData(false) calls further down write the same text back.
  UpdateData(true);
  const std::string password = PasswordForWire(m_strPassword);
  int result = AddpReboot(context, m_pDevice->mac, password.c_str());
  RequestReport report = DescribeRequestResult(result, context != nullptr, ReadRequestResult(context),
                                               kt4::TrMark("Wystąpił błąd przy restarcie konwertera."),
                                               kt4::TrMark("Operacja przeprowadzona pomyślnie.\n"));
  if (!report.accepted) {
    MessageBox(report.message, kt4::ui::kAppTitle);
  } else {
    m_strStatus = kt4::Tr("Status: Restart");
    UpdateData(false);
    // The wait below blocks this thread: paint the status line first so that it is on screen meanwhile.
    GetDlgItem(res::IDC_RESTART_STATUS).Redraw();
    BeginWaitCursor();
    bool ready = WaitForConverter(context);
    m_strStatus = ready ? kt4::Tr("Status: Gotowy") : kt4::Tr("Status: Przekroczony czas");
    UpdateData(false);
    EndWaitCursor();
  }
  AddpFree(context);
}

// Returns at the first query that gives 0. One query goes out without a pause, then up to
// kMaxPolls more, each after kPollPause, so a silent converter is asked kMaxPolls + 1 times before
// the result is false.
bool CRestart::WaitForConverter(AddpContext* context) {
  AddpDevice scratch{};  // each answer lands here and is dropped; the list's record stays as it is
  if (AddpQueryDevice(context, m_pDevice->mac, &scratch) == 0) {
    return true;
  }
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    kt4::clock::Sleep(kPollPause);
    if (AddpQueryDevice(context, m_pDevice->mac, &scratch) == 0) {
      return true;
    }
  }
  return false;
}
