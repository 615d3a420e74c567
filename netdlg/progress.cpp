#include "netdlg/progress.h"

#include "res/resource.h"
#include "res/templates.h"

namespace {

constexpr int kTimerId = 1;

}  // namespace

int g_nProgressTick = 0;
CProgres g_progressDlg;

CProgres::CProgres() : Dialog(*kt4::res::FindDialogTemplate(kt4::res::IDD_PROGRESS)) {}

void CProgres::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(kt4::res::IDC_PROGRESS_BAR, m_progress);
}

bool CProgres::OnInitDialog() {
  SetTimer(kTimerId, m_nTimerPeriod);
  g_nProgressTick = 0;
  Dialog::OnInitDialog();
  // The dialog layer centres a panel in its owner's client area.
  m_progress.SetRange(0, 100);
  m_progress.SetPos(1);
  return true;
}

void CProgres::OnTimer(int) {
  Tick();
}

void CProgres::Tick() {
  // Positions past the range leave the bar full.
  m_progress.SetPos(g_nProgressTick);
  ++g_nProgressTick;
}
