#include "usbdlg/info.h"

#include "res/resource.h"
#include "res/resources.h"

namespace res = kt4::res;

CInfo::CInfo(kt4::ui::Dialog* parent) : Dialog(*res::FindDialogTemplate(res::IDD_DEVICE_INFO), parent) {
  for (const kt4::usb::InfoQuery& query : kt4::usb::kInfoQueries) {
    MapCommand(query.button_id, [this, &query] { RunQuery(query); });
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
  return true;
}

void CInfo::EnableButtons(bool enable) {
  for (const kt4::usb::InfoQuery& query : kt4::usb::kInfoQueries) {
    GetDlgItem(query.button_id).Enable(enable);
  }
}

void CInfo::RunQuery(const kt4::usb::InfoQuery& query) {
  EnableButtons(false);
  m_list.ResetContent();
  m_nError = 0;
  m_link.handle = m_hDevice;
  std::vector<std::string> lines;
  if (!kt4::usb::UsbRunInfoQuery(m_link, query, &lines)) {
    // The reply of a failed query is not shown: the USB dialog drops the connection.
    m_nError = 1;
    EndDialog(kt4::ui::IDCANCEL);
    EnableButtons(true);
    return;
  }
  for (const std::string& line : lines) {
    m_list.AddString(line);
    m_list.Redraw();
  }
  EnableButtons(true);
}
