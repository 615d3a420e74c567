#include "app/main_dlg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "netdlg/converter_info.h"
#include "netdlg/ip_settings.h"
#include "netdlg/restart.h"
#include "platform/base/cp1250.h"
#include "platform/net/udp.h"
#include "platform/ui/application.h"
#include "platform/ui/services.h"
#include "platform/ui/settings.h"
#include "platform/ui/text_compare.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "usbdlg/usb_config_dialog.h"

namespace res = kt4::res;
using kt4::ui::ListView;

namespace {

// Column widths are pixels, not dialog units.
constexpr int kColumnWidths[] = {129, 110, 110, 127};
constexpr int kColumnTitles[] = {res::IDS_COLUMN_IP, res::IDS_COLUMN_MAC, res::IDS_COLUMN_NAME,
                                 res::IDS_COLUMN_CONVERTER};
constexpr int kRowCommands[] = {res::IDC_OPEN_WEB_PAGE, res::IDC_IP_SETTINGS, res::IDC_CONVERTER_INFO,
                                res::IDC_RESTART_CONVERTER};

constexpr const char* kAscending = "ascending";
constexpr const char* kDescending = "descending";

std::string Key(const char* name) {
  return std::string(CMainDlg::kSettingsGroup) + "/" + name;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A number of the settings file, or nothing when the text is not one within the limits.
std::optional<int> Number(std::string_view text, int low, int high) {
  int value = 0;
  text = Trimmed(text);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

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
  MapListNotify(res::IDC_CONVERTER_LIST, kt4::ui::LVN_COLUMNCLICK,
                [this](int column) { OnColumnClick(column); });
  MapListNotify(res::IDC_CONVERTER_LIST, kt4::ui::NM_RCLICK, [this](int row) { OnContextMenu(row); });
  MapNotify(res::IDC_FILTER, kt4::ui::EN_CHANGE, [this] { OnFilterChange(); });
  // Ctrl+F: to the filter, its text selected so that typing replaces it.
  MapStandardKey(kt4::ui::StandardKey::kFind, res::IDC_FILTER);
  MapCommand(res::IDC_FILTER, [this] {
    GetDlgItem(res::IDC_FILTER).SetFocus();
    kt4::ui::Edit(this, res::IDC_FILTER).SetSel(0, -1);
  });
  // A stray Escape does not end the program; "Zamknij", the close box and Ctrl+Q do.
  SetEscapeCancels(false);
  MapStandardKey(kt4::ui::StandardKey::kQuit, kt4::ui::IDCANCEL);
  SetPlacementKey(kSettingsGroup);
  MapMessage(WM_ADDP_SEARCH, [this](std::uintptr_t w, std::intptr_t l) { return OnAddpSearch(w, l); });
  MapMessage(WM_ADDP_DONE, [this](std::uintptr_t w, std::intptr_t l) { return OnAddpDone(w, l); });
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_CONVERTER_LIST, m_list);
}

bool CMainDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  for (int column = 0; column < kColumns; ++column) {
    m_list.InsertColumn(column, res::LoadString(kColumnTitles[column]), kColumnWidths[column]);
  }
  m_list.SetFullRowSelect(true);
  LoadListSettings();
  UpdateData(false);
  UpdateCount();
  // The window opens on the list, whose selected row Enter opens; not on the first button.
  m_list.SetFocus();

  m_pContext = m_pInit(kAddpMagic);
  if (m_pContext == nullptr) {
    ShowMessage(res::IDS_INTERNAL_ERROR);
    return false;
  }
  OnRefreshList();
  return false;
}

void CMainDlg::OnOK() {
  if (m_list.HasFocus()) {
    RunForSelectedDevice<CConverterInfo>();
  } else if (GetDlgItem(res::IDC_FILTER).HasFocus()) {
    m_list.SetFocus();
  }
}

void CMainDlg::OnDestroy() {
  StoreListSettings();
  // The worker is stopped before the context and the rows' records it may still be filling go.
  AddpStopSearch(m_pContext);
  AddpFree(m_pContext);
  m_pContext = nullptr;
  DeleteAllRows();
}

void CMainDlg::ShowMessage(int string_id) {
  MessageBox(res::LoadString(string_id), kt4::ui::kAppTitle);
}

void CMainDlg::DeleteAllRows() {
  // The rows first, all at once, then the records they pointed to.
  m_list.DeleteAllItems();
  m_byRecord.clear();
  m_found.clear();
  m_bAutoSelection = false;
  m_pAutoSelected = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Converter list

void CMainDlg::OnRefreshList() {
  if (m_pContext == nullptr) {
    ShowMessage(res::IDS_INTERNAL_ERROR);
    return;
  }
  // The selected converter is selected again when it answers the new search.
  if (const AddpDevice* selected = SelectedRecord()) {
    m_keepMac.emplace();
    std::copy(std::begin(selected->mac), std::end(selected->mac), m_keepMac->begin());
  }
  AddpStopSearch(m_pContext);
  m_list.SetRedraw(false);
  DeleteAllRows();
  m_list.InsertItem(0, res::LoadString(res::IDS_SEARCHING));
  m_list.SetRedraw(true);
  m_list.Redraw();  // the placeholder is on screen before the search starts
  UpdateCount();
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
    m_list.DeleteItem(0);  // a placeholder: no record of its own
  }
  const AddpDevice* kept = nullptr;  // the converter selected before the refresh, when it answered now
  while (AddpGetDeviceCount(m_pContext) > 0) {
    AddpDevice record{};
    if (AddpGetDevices(m_pContext, &record, 1) != 1) {
      break;
    }
    const Found& found = Keep(record);
    if (!Shows(found)) {
      continue;
    }
    InsertRow(SortedRow(found), found);
    if (m_keepMac && std::equal(m_keepMac->begin(), m_keepMac->end(), std::begin(record.mac))) {
      kept = found.record.get();
    }
  }
  // Converters that the filter hides are no reason to say that none was found.
  if (m_list.GetItemCount() == 0 && m_found.empty()) {
    m_list.InsertItem(0, kt4::Tr(kNothingFound));
  }
  // The user's choice stays; the window's own choice is the first row, or the converter kept.
  const int selected = m_list.GetNextSelected(-1);
  const bool automatic = selected < 0 || (m_bAutoSelection && RecordAt(selected) == m_pAutoSelected);
  if (kept != nullptr && automatic) {
    SelectRow(RowOf(kept), false);
    m_keepMac.reset();
  } else if (m_list.GetItemCount() > 0 && automatic && selected != 0) {
    SelectRow(0, true);
  }
  UpdateCount();
  return 0;
}

const CMainDlg::Found& CMainDlg::Keep(const AddpDevice& received) {
  auto found = std::make_unique<Found>();
  // The row keeps the record as received; only the text shown in the list uses the program's name.
  found->record = std::make_unique<AddpDevice>(received);
  AddpDevice shown = received;
  ReplaceModuleName(&shown);
  found->texts = {AddpFormatIpv4(shown.ip), AddpFormatMac(shown.mac), kt4::Cp1250ToUtf8(shown.network_name),
                  kt4::Cp1250ToUtf8(shown.device_name)};
  for (const std::string& text : found->texts) {
    found->folded += kt4::ui::FoldCase(text) + '\t';
  }
  m_byRecord[found->record.get()] = found.get();
  m_found.push_back(std::move(found));
  return *m_found.back();
}

bool CMainDlg::Shows(const Found& found) const {
  return m_strFilter.empty() || found.folded.find(m_strFilter) != std::string::npos;
}

bool CMainDlg::Before(const Found& a, const Found& b) const {
  int order = 0;
  switch (m_nSortColumn) {
    case 0: {  // addresses by their value, not their text
      const std::uint32_t x = ntohl(a.record->ip), y = ntohl(b.record->ip);
      order = x < y ? -1 : (x > y ? 1 : 0);
      break;
    }
    case 1:
      order = std::memcmp(a.record->mac, b.record->mac, sizeof a.record->mac);
      break;
    case 2:
    case 3:
      order = kt4::ui::CompareTexts(a.texts[m_nSortColumn], b.texts[m_nSortColumn]);
      break;
    default:
      return false;
  }
  return m_bSortAscending ? order < 0 : order > 0;
}

int CMainDlg::SortedRow(const Found& found) {
  const int count = m_list.GetItemCount();
  if (m_nSortColumn < 0) {
    return count;
  }
  // Placeholder rows stand first; the converters' rows after them are in order.
  int low = 0;
  while (low < count && FoundAt(low) == nullptr) {
    ++low;
  }
  int high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (Before(found, *FoundAt(middle))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

void CMainDlg::InsertRow(int row, const Found& found) {
  row = m_list.InsertItem(row, found.texts[0]);
  for (int column = 1; column < kColumns; ++column) {
    m_list.SetItemText(row, column, found.texts[column]);
  }
  m_list.SetItemData(row, reinterpret_cast<std::uintptr_t>(found.record.get()));
}

void CMainDlg::ShowFound() {
  const AddpDevice* selected = SelectedRecord();
  const bool was_automatic = m_bAutoSelection;
  std::vector<std::string> placeholders;
  while (m_list.GetItemCount() > 0 && FoundAt(0) == nullptr) {
    placeholders.push_back(m_list.GetItemText(0, 0));
    m_list.DeleteItem(0);
  }
  std::vector<const Found*> shown;
  for (const auto& found : m_found) {
    if (Shows(*found)) {
      shown.push_back(found.get());
    }
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [this](const Found* a, const Found* b) { return Before(*a, *b); });

  m_list.SetRedraw(false);
  m_list.DeleteAllItems();
  for (const std::string& text : placeholders) {
    m_list.InsertItem(m_list.GetItemCount(), text);
  }
  for (const Found* found : shown) {
    InsertRow(m_list.GetItemCount(), *found);
  }
  m_list.SetRedraw(true);
  const int row = RowOf(selected);
  if (selected != nullptr && row >= 0) {
    SelectRow(row, was_automatic);
  } else if (m_list.GetItemCount() > 0) {
    SelectRow(0, true);  // what was selected is hidden now, or nothing was
  }
  UpdateCount();
}

void CMainDlg::SelectRow(int row, bool automatic) {
  if (row < 0) {
    return;
  }
  m_list.SetItemState(row, true, true);
  m_list.EnsureVisible(row);
  m_bAutoSelection = automatic;
  m_pAutoSelected = RecordAt(row);
}

void CMainDlg::UpdateCount() {
  int shown = 0;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    shown += m_list.GetItemData(row) != 0 ? 1 : 0;
  }
  const std::string found = std::to_string(m_found.size());
  GetDlgItem(res::IDC_CONVERTER_COUNT)
      .SetText(m_strFilter.empty() ? kt4::TrFill(kCountFound, {found})
                                   : kt4::TrFill(kCountShown, {found, std::to_string(shown)}));
}

void CMainDlg::OnColumnClick(int column) {
  if (column < 0 || column >= kColumns) {
    return;
  }
  m_bSortAscending = column == m_nSortColumn ? !m_bSortAscending : true;
  m_nSortColumn = column;
  m_list.SetSortIndicator(m_nSortColumn, m_bSortAscending);
  ShowFound();
}

void CMainDlg::OnFilterChange() {
  const std::string text = GetDlgItem(res::IDC_FILTER).GetText();
  const std::string folded = kt4::ui::FoldCase(Trimmed(text));
  if (folded == m_strFilter) {
    return;
  }
  m_strFilter = folded;
  ShowFound();
}

void CMainDlg::OnContextMenu(int row) {
  if (row < 0) {
    return;  // below the rows: nothing to act on
  }
  const AddpDevice* device = RecordAt(row);
  std::vector<int> disabled;
  if (device == nullptr) {
    // A placeholder row: only its text can be copied.
    disabled.assign(std::begin(kRowCommands), std::end(kRowCommands));
    disabled.insert(disabled.end(), {res::ID_COPY_IP_ADDRESS, res::ID_COPY_MAC_ADDRESS});
  }
  const int chosen = TrackPopupMenu(res::FindMenuTemplate(res::IDR_LIST_MENU)->popups[0], disabled);
  switch (chosen) {
    case 0:
      return;
    case res::ID_COPY_IP_ADDRESS:
      // As the web page: the address comes from the record.
      kt4::ui::SetClipboardText(AddpFormatIpv4(device->ip));
      return;
    case res::ID_COPY_MAC_ADDRESS:
      kt4::ui::SetClipboardText(AddpFormatMac(device->mac));
      return;
    case res::ID_COPY_ROW:
      kt4::ui::SetClipboardText(m_list.GetRowText(row));
      return;
    default:
      SendCommand(chosen);  // a button's command, on the row the menu was opened on (selected)
      return;
  }
}

AddpDevice* CMainDlg::RecordAt(int row) {
  return reinterpret_cast<AddpDevice*>(m_list.GetItemData(row));
}

const CMainDlg::Found* CMainDlg::FoundAt(int row) {
  auto it = m_byRecord.find(RecordAt(row));
  return it == m_byRecord.end() ? nullptr : it->second;
}

int CMainDlg::RowOf(const AddpDevice* record) {
  if (record == nullptr) {
    return -1;
  }
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (RecordAt(row) == record) {
      return row;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------------------
// Remembered columns and order

void CMainDlg::LoadListSettings() {
  if (std::optional<std::string> widths = kt4::ui::LoadSetting(Key("columns"))) {
    std::string_view rest = *widths;
    for (int column = 0; column < kColumns && !rest.empty(); ++column) {
      const std::size_t comma = rest.find(',');
      if (std::optional<int> width = Number(rest.substr(0, comma), 1, 10000)) {
        m_list.SetColumnWidth(column, *width);
      }
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (std::optional<std::string> sort = kt4::ui::LoadSetting(Key("sort"))) {
    const std::string_view text = *sort;
    const std::size_t space = text.find(' ');
    std::optional<int> column = Number(text.substr(0, space), 0, kColumns - 1);
    const std::string_view direction = space == std::string_view::npos ? "" : Trimmed(text.substr(space));
    if (column && (direction == kAscending || direction == kDescending)) {
      m_nSortColumn = *column;
      m_bSortAscending = direction == kAscending;
      m_list.SetSortIndicator(m_nSortColumn, m_bSortAscending);
    }
  }
}

void CMainDlg::StoreListSettings() {
  std::string widths;
  for (int column = 0; column < kColumns; ++column) {
    widths += (column > 0 ? "," : "") + std::to_string(m_list.GetColumnWidth(column));
  }
  kt4::ui::StoreSetting(Key("columns"), widths);
  kt4::ui::StoreSetting(Key("sort"), m_nSortColumn < 0 ? std::string()
                                                       : std::to_string(m_nSortColumn) + " " +
                                                             (m_bSortAscending ? kAscending : kDescending));
}

// ---------------------------------------------------------------------------------------------------------
// Commands on the selected converter

AddpDevice* CMainDlg::SelectedRecord() {
  int row = m_list.GetNextSelected(-1);
  return row >= 0 && row < m_list.GetItemCount() ? RecordAt(row) : nullptr;
}

AddpDevice* CMainDlg::GetSelectedDevice() {
  AddpDevice* device = SelectedRecord();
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
    MessageBox(kt4::TrFill(kNoBrowser, {url}), kt4::ui::kAppTitle);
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
