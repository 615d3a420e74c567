#include "usbdlg/device_info_dialog.h"

#include "res/resource.h"
#include "res/templates.h"

namespace res = kt4::res;

namespace {

// The query buttons, in the order of kInfoQueries.
constexpr int kQueryButtons[] = {res::IDC_INFO_DISPLAY_DEVICE, res::IDC_INFO_SHOW_ETHERNET,
                                 res::IDC_INFO_SHOW_NETWORK, res::IDC_INFO_DISPLAY_UPTIME,
                                 res::IDC_INFO_SHOW_PERMISSIONS};
static_assert(std::size(kQueryButtons) == kt4::usb::kInfoQueries.size());

}  // namespace

CInfo::CInfo(kt4::ui::Dialog* parent) : Dialog(*res::FindDialogTemplate(res::IDD_DEVICE_INFO), parent) {
  for (std::size_t i = 0; i < std::size(kQueryButtons); ++i) {
    MapCommand(kQueryButtons[i], [this, i] { RunQuery(i); });
  }
}

void CInfo::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_INFO_REPLY_LIST, m_list);
}

bool CInfo::OnInitDialog() {
  Dialog::OnInitDialog();
  // The console aligns its replies in columns with spaces.
  m_list.SetFixedPitchFont();
  m_nError = 0;
  m_outcome = kt4::usb::InfoOutcome::kListed;
  m_failure = {};
  return true;
}

void CInfo::EnableButtons(bool enable) {
  for (int id : kQueryButtons) {
    GetDlgItem(id).Enable(enable);
  }
}

void CInfo::RunQuery(std::size_t query) {
  EnableButtons(false);
  m_list.ResetContent();
  m_nError = 0;
  m_query = query;
  kt4::usb::InfoResult result;
  if (m_pLink != nullptr) {
    result = kt4::usb::ConsoleExchange(*m_pLink, m_hooks).RunInfoQuery(kt4::usb::kInfoQueries[query]);
  }
  m_outcome = result.outcome;
  m_failure = result.failure;
  if (result.outcome != kt4::usb::InfoOutcome::kListed) {
    // The reply of a failed query is not shown: the USB dialog drops the connection.
    m_nError = 1;
    EndDialog(kt4::ui::IDCANCEL);
    EnableButtons(true);
    return;
  }
  for (const std::string& line : result.lines) {
    m_list.AddString(line);
    m_list.Redraw();
  }
  EnableButtons(true);
}
