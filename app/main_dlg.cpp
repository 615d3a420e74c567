#include "app/main_dlg.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "netdlg/converter_info.h"
#include "netdlg/ip_settings.h"
#include "netdlg/restart.h"
#include "platform/base/cp1250.h"
#include "platform/net/udp.h"
#include "platform/ui/application.h"
#include "platform/ui/services.h"
#include "res/resource.h"
#include "res/resources.h"
#include "usbdlg/wlan.h"

namespace res = kt4::res;
using kt4::ui::ListView;

namespace {

// Column widths are pixels, not dialog units.
constexpr int kColumnWidths[] = {129, 110, 110, 127};
constexpr int kColumnTitles[] = {res::IDS_COLUMN_IP, res::IDS_COLUMN_MAC, res::IDS_COLUMN_NAME,
                                 res::IDS_COLUMN_CONVERTER};

}  // namespace

CMainDlg::CMainDlg(AddpContext* (*init)(std::uint32_t magic))
    : Dialog(*res::FindDialogTemplate(res::IDD_MAIN)), m_pInit(init) {
  auto icon = res::FindIcon(res::IDI_APP);
  if (!icon.empty()) {
    SetIcon(icon.back().xpm.data());
  }
  MapCommand(res::IDC_OPEN_WEB_PAGE, [this] { OnOpenWebPage(); });
  MapCommand(res::IDC_IP_SETTINGS, [this] { RunForSelectedDevice<CIPSettings>(); });
  MapCommand(res::IDC_REFRESH_LIST, [this] { OnRefreshList(); });
  MapCommand(res::IDC_RESTART_CONVERTER, [this] { RunForSelectedDevice<CRestart>(); });
  MapCommand(res::IDC_CONVERTER_INFO, [this] { RunForSelectedDevice<CConverterInfo>(); });
  MapCommand(res::IDC_USB_CONFIG, [] {
    // Needs no converter and no discovery client: the running main window owns it.
    CWLan dialog;
    dialog.DoModal();
  });
  MapNotify(res::IDC_CONVERTER_LIST, kt4::ui::NM_DBLCLK, [this] { RunForSelectedDevice<CConverterInfo>(); });
  // A stray Escape does not end the program; "Zamknij", the close box and Ctrl+Q do.
  SetEscapeCancels(false);
  MapStandardKey(kt4::ui::StandardKey::kQuit, kt4::ui::IDCANCEL);
  MapMessage(WM_ADDP_SEARCH, [this](std::uintptr_t w, std::intptr_t l) { return OnAddpSearch(w, l); });
  MapMessage(WM_ADDP_DONE, [this](std::uintptr_t w, std::intptr_t l) { return OnAddpDone(w, l); });
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_CONVERTER_LIST, m_list);
}

bool CMainDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  for (int column = 0; column < 4; ++column) {
    m_list.InsertColumn(column, res::LoadString(kColumnTitles[column]), kColumnWidths[column]);
  }
  m_list.SetFullRowSelect(true);
  UpdateData(false);

  m_pContext = m_pInit(kAddpMagic);
  if (m_pContext == nullptr) {
    ShowMessage(res::IDS_INTERNAL_ERROR);
    return true;
  }
  OnRefreshList();
  return true;
}

void CMainDlg::OnOK() {
  if (m_list.HasFocus()) {
    RunForSelectedDevice<CConverterInfo>();
  }
}

void CMainDlg::OnDestroy() {
  // The worker is stopped before the context and the rows' records it may still be filling go.
  AddpStopSearch(m_pContext);
  AddpFree(m_pContext);
  m_pContext = nullptr;
  DeleteAllRows();
}

void CMainDlg::ShowMessage(int string_id) {
  MessageBox(res::LoadString(string_id), kt4::ui::kAppTitle);
}

void CMainDlg::DeleteRow(int row) {
  delete reinterpret_cast<AddpDevice*>(m_list.GetItemData(row));
  m_list.DeleteItem(row);
}

void CMainDlg::DeleteAllRows() {
  while (m_list.GetItemCount() > 0) {
    DeleteRow(0);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Converter list

void CMainDlg::OnRefreshList() {
  if (m_pContext == nullptr) {
    ShowMessage(res::IDS_INTERNAL_ERROR);
    return;
  }
  AddpStopSearch(m_pContext);
  m_list.SetRedraw(false);
  DeleteAllRows();
  m_list.InsertItem(0, res::LoadString(res::IDS_SEARCHING));
  m_list.SetRedraw(true);
  m_list.Redraw();  // the placeholder is on screen before the search starts
  PostMessage(WM_ADDP_SEARCH, 0, 0);
}

std::intptr_t CMainDlg::OnAddpSearch(std::uintptr_t, std::intptr_t) {
  if (m_pContext == nullptr) {
    ShowMessage(res::IDS_INTERNAL_ERROR);
    return 1;
  }
  // The list has no room for why a pinned interface list searches nowhere or not everywhere it names:
  // the person who set KT4_ADDP_INTERFACES learns it on standard error, at each search.
  if (std::optional<kt4::net::PinnedInterfaces> pinned = kt4::net::CheckPinnedInterfaces()) {
    for (const std::string& problem : pinned->problems) {
      std::fprintf(stderr, "KT4Config: %s\n", problem.c_str());
    }
  }
  AddpStartSearch(m_pContext, GetSafeHwnd(), WM_ADDP_DONE, 0);
  return 0;
}

std::intptr_t CMainDlg::OnAddpDone(std::uintptr_t, std::intptr_t) {
  if (m_list.GetItemText(0, 0) == res::LoadString(res::IDS_SEARCHING)) {
    DeleteRow(0);
  }
  while (AddpGetDeviceCount(m_pContext) > 0) {
    AddpDevice record{};
    if (AddpGetDevices(m_pContext, &record, 1) != 1) {
      break;
    }
    // The row keeps the record as received; only the text shown in the list uses the program's name.
    auto* copy = new AddpDevice(record);
    std::string mac = AddpFormatMac(record.mac);
    ReplaceModuleName(&record);
    int row = m_list.InsertItem(m_list.GetItemCount(), AddpFormatIpv4(record.ip));
    m_list.SetItemText(row, 1, mac);
    m_list.SetItemText(row, 2, kt4::Cp1250ToUtf8(record.network_name));
    m_list.SetItemText(row, 3, kt4::Cp1250ToUtf8(record.device_name));
    m_list.SetItemData(row, reinterpret_cast<std::uintptr_t>(copy));
  }
  if (m_list.GetItemCount() == 0) {
    m_list.InsertItem(0, kt4::Tr(kNothingFound));
  } else {
    m_list.SetItemState(0, true, true);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Commands on the selected converter

AddpDevice* CMainDlg::GetSelectedDevice() {
  int row = m_list.GetNextSelected(-1);
  AddpDevice* device = nullptr;
  if (row >= 0 && row < m_list.GetItemCount()) {
    device = reinterpret_cast<AddpDevice*>(m_list.GetItemData(row));
  }
  if (device == nullptr) {
    ShowMessage(res::IDS_NO_CONVERTER_SELECTED);
  }
  return device;
}

void CMainDlg::OnOpenWebPage() {
  AddpDevice* device = GetSelectedDevice();
  if (device == nullptr) {
    return;
  }
  // The address comes from the record, not from the list's text; the browser gets it, never a shell.
  const std::string url = "http://" + AddpFormatIpv4(device->ip);
  if (!kt4::ui::GetServices().OpenUrl(url)) {
    std::string text = kt4::Tr(kNoBrowser);
    if (std::size_t at = text.find("%s"); at != std::string::npos) {
      text.replace(at, 2, url);
    }
    MessageBox(text, kt4::ui::kAppTitle);
  }
}

template <typename DialogType>
void CMainDlg::RunForSelectedDevice() {
  AddpDevice* device = GetSelectedDevice();
  if (device == nullptr) {
    return;
  }
  // The dialog works on the row's own record, which outlives it.
  DialogType dialog(this);
  dialog.m_pDevice = device;
  dialog.DoModal();
}
