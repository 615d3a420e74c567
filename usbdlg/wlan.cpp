/*
 * Drives the dialog that sets up a converter over its USB console: pick an adapter, log in, read
 * the settings, write them back or exchange them with a text file. Handlers run on the dialog's
 * thread and hand connecting, reading and writing to RunWorker, which hides the controls and shows
 * the progress panel until the worker closes it. Both threads share m_link, whose nLinkError
 * brings the result back: 0 for success, 1 for a failed link, 2 for a refusal. Adapter changes
 * seen while a handler runs or a link is open are noted and applied later.
 */
#include "usbdlg/wlan.h"

#include "netdlg/progress.h"
#include "platform/base/messages.h"
#include "platform/serial/adapter_monitor.h"
#include "platform/ui/application.h"
#include "platform/ui/settings.h"
#include "res/resource.h"
#include "res/resources.h"
#include "usb/config.h"
#include "usb/config_exchange.h"
#include "usb/config_file.h"

#include <initializer_list>
#include <string_view>

namespace res = kt4::res;
namespace usb = kt4::usb;
using kt4::ui::ComboBox;

namespace {

// The progress panel's tick period while a worker of this dialog runs.
constexpr int kProgressTickMs = 100;
// Longest user name and password, in characters.
constexpr int kMaxLoginChars = static_cast<int>(kUsbMaxLoginChars);
// What the open dialog offers: text files, and every file for one saved without an extension.
constexpr const char* kOpenFilter = kt4::TrMark("Pliki tekstowe (*.txt);;Wszystkie pliki (*)");
constexpr const char* kDefaultFileName = "KT4_config.txt";

// The watch of the adapter monitor's descriptor.
constexpr int kAdapterWatch = 1;
// The remembered choices (settings.h). The speed is kept as bits per second and the format as its label:
// words that no language changes.
constexpr const char* kAdapterKey = "UsbDialog/adapter";
constexpr const char* kSpeedKey = "UsbDialog/speed";
constexpr const char* kFormatKey = "UsbDialog/format";
constexpr const char* kUserKey = "UsbDialog/user";

// The dialog's controls, process-wide: they outlive the dialog and are bound again to each new window of
// it. Bound by the dialog's thread before a worker starts; the workers only use them.
ComboBox g_cbDevice;
ComboBox g_cbBaud;
ComboBox g_cbFormat;
kt4::ui::Edit g_edUser;
kt4::ui::Edit g_edPassword;
kt4::ui::Control g_stStatus;
kt4::ui::IpAddressControl g_ipAddress;
kt4::ui::IpAddressControl g_ipMask;
kt4::ui::IpAddressControl g_ipGateway;
ComboBox g_cbDhcp;
ComboBox g_cbSpeed;
ComboBox g_cbProfile;
kt4::ui::ListBox g_lbLog;

// SetConnectionSide enables these while disconnected and locks them from the connection attempt
// on, because the link runs with the values chosen here.
constexpr int kConnectionControls[] = {res::IDC_USB_DEVICE_LIST, res::IDC_USB_BAUD, res::IDC_USB_FORMAT,
                                       res::IDC_USB_PASSWORD, res::IDC_USB_USER};
// These act on the converter's configuration and are off while there is no connection. IDOK
// belongs to them because OnOK restarts the converter over the link.
constexpr int kConfigControls[] = {res::IDC_USB_PROFILE,        res::IDC_USB_DEVICE_INFO,
                                   res::IDC_USB_WRITE_CONFIG,   res::IDC_USB_READ_CONFIG,
                                   res::IDC_USB_IP_ADDRESS,     res::IDC_USB_MASK,
                                   res::IDC_USB_GATEWAY,        res::IDC_USB_DHCP,
                                   res::IDC_USB_ETHERNET_SPEED, kt4::ui::IDOK};
// Also part of kConfigControls, so enabling that group enables these fields whatever the DHCP
// entry says; ApplyDhcpChoice has to run afterwards to lock them again.
constexpr int kAddressFields[] = {res::IDC_USB_IP_ADDRESS, res::IDC_USB_MASK, res::IDC_USB_GATEWAY};

// The controls' labels by setting (kSettings' order): problems and outcomes name a setting as the dialog
// labels it.
constexpr int kSettingLabels[] = {res::IDC_USB_IP_ADDRESS_LABEL,     res::IDC_USB_MASK_LABEL,
                                  res::IDC_USB_GATEWAY_LABEL,        res::IDC_USB_DHCP_LABEL,
                                  res::IDC_USB_ETHERNET_SPEED_LABEL, res::IDC_USB_PROFILE_LABEL};

// Puts a break between lines and none at the ends, so the result fits into a message: three lines
// give two breaks, and an empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

// Tells the typed addresses from the settings picked in a list, so that ProblemLine can say
// "empty" for the first and "not chosen" for the others.
bool IsAddress(usb::Setting setting) {
  return setting == usb::Setting::kIp || setting == usb::Setting::kSubmask ||
         setting == usb::Setting::kGateway;
}

}  // namespace

// Commands go through Guarded, so an adapter event cannot refill the device list in the middle of
// one. The DHCP notification only switches the address fields and needs no guard; OnOK and
// OnDestroy are not mapped here and hold a Busy of their own.
CWLan::CWLan() : Dialog(*res::FindDialogTemplate(res::IDD_USB_CONFIG)), m_dlgInfo(this) {
  m_link.nRxSize = kUsbRxBufferSize;
  MapCommand(res::IDC_USB_DEVICE_INFO, Guarded(&CWLan::OnDeviceInfo));
  MapCommand(res::IDC_USB_REFRESH, Guarded(&CWLan::OnRefreshList));
  MapCommand(res::IDC_USB_CONNECT, Guarded(&CWLan::OnConnect));
  MapCommand(res::IDC_USB_DISCONNECT, Guarded(&CWLan::OnDisconnect));
  MapCommand(res::IDC_USB_READ_CONFIG, Guarded(&CWLan::OnGetConfig));
  MapCommand(res::IDC_USB_WRITE_CONFIG, Guarded(&CWLan::OnSaveConfig));
  MapCommand(res::ID_FILE_SAVE, Guarded(&CWLan::OnSaveToFile));
  MapCommand(res::ID_FILE_LOAD, Guarded(&CWLan::OnLoadFromFile));
  MapNotify(res::IDC_USB_DHCP, kt4::ui::CBN_SELCHANGE, [this] { OnSelchangeDhcp(); });
}

CWLan::~CWLan() = default;

// Only the user name and password travel between edit and m_link when UpdateData runs. The other
// controls are merely bound, and the code reads and sets them directly.
void CWLan::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_USB_DEVICE_LIST, g_cbDevice);
  dx.Bind(res::IDC_USB_BAUD, g_cbBaud);
  dx.Bind(res::IDC_USB_FORMAT, g_cbFormat);
  dx.Bind(res::IDC_USB_USER, g_edUser);
  dx.Bind(res::IDC_USB_PASSWORD, g_edPassword);
  dx.Bind(res::IDC_USB_STATUS, g_stStatus);
  dx.Bind(res::IDC_USB_IP_ADDRESS, g_ipAddress);
  dx.Bind(res::IDC_USB_MASK, g_ipMask);
  dx.Bind(res::IDC_USB_GATEWAY, g_ipGateway);
  dx.Bind(res::IDC_USB_DHCP, g_cbDhcp);
  dx.Bind(res::IDC_USB_ETHERNET_SPEED, g_cbSpeed);
  dx.Bind(res::IDC_USB_PROFILE, g_cbProfile);
  dx.Bind(res::IDC_USB_LOG, g_lbLog);
  dx.Text(res::IDC_USB_USER, m_link.strUser);
  dx.MaxChars(res::IDC_USB_USER, m_link.strUser, kMaxLoginChars);
  dx.Text(res::IDC_USB_PASSWORD, m_link.strPassword);
  dx.MaxChars(res::IDC_USB_PASSWORD, m_link.strPassword, kMaxLoginChars);
}

bool CWLan::OnInitDialog() {
  Dialog::OnInitDialog();
  // The busy count and the event flag start afresh with each window; a leftover count would block
  // the automatic refresh for as long as the window is open.
  m_busy = 0;
  m_adaptersChanged = false;
  g_edUser.SetText("");
  g_edPassword.SetText("");
  EnableButton(kUsbDisconnectButton, false);
  EnableConnectionControls(true);
  // The options and the remembered choices first, so that the fill reads the port settings from them.
  FillOptionCombos();
  RestoreChoices();
  FillDeviceListKeeping(m_rememberedAdapter);
  // Watched only once the list stands: an event before this is in the list already.
  m_adapterMonitor = kt4::serial::WatchAdapters();
  // Without a monitor the dialog still works, and the list then changes through the Refresh
  // button.
  if (m_adapterMonitor != nullptr) {
    WatchReadable(kAdapterWatch, m_adapterMonitor->Descriptor(), [this] { OnAdapterEvents(); });
  }
  // Nothing is connected yet, so the configuration controls and both file items start disabled;
  // EnterConnectedState turns them on.
  EnableConfigControls(false);
  SetMenu(res::FindMenuTemplate(res::IDR_USB_MENU));
  EnableMenuItem(kUsbSaveToFileItem, false);
  EnableMenuItem(kUsbLoadFromFileItem, false);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Operations of the dialog

void CWLan::EnableConnectionControls(bool enable) {
  for (int id : kConnectionControls) {
    GetDlgItem(id).Enable(enable);
  }
}

void CWLan::EnableConfigControls(bool enable) {
  for (int id : kConfigControls) {
    GetDlgItem(id).Enable(enable);
  }
}

// Walks the dialog's template rather than a list of its own, so a control added there is covered
// too. Controls the template marks hidden are skipped, or showing the rest again would reveal
// them; so are those with id -1, which identifies no single control.
void CWLan::ShowDialogControls(bool show) {
  for (const kt4::ui::ControlTemplate& control : dialog_template().controls) {
    if (control.id != -1 && (control.style & kt4::ui::kHidden) == 0) {
      GetDlgItem(control.id).Show(show);
    }
  }
}

void CWLan::SetStatusText(int string_id) {
  g_stStatus.SetText(res::LoadString(string_id));
}

// Entries are added in table order because the selected index is later used as a table index:
// entry 2 of the speed list stands for kBaudRates[2]. The labels and the rates must therefore stay
// parallel. DHCP gets no initial selection, so it counts as not chosen until a read, a file or the
// user sets it.
void CWLan::FillOptionCombos() {
  for (const char* label : usb::kBaudLabels) {
    g_cbBaud.AddString(label);
  }
  g_cbBaud.SetCurSel(usb::kInitialBaudIndex);
  for (const usb::FormatChoice& format : usb::kFormats) {
    g_cbFormat.AddString(format.label);
  }
  g_cbFormat.SetCurSel(g_cbFormat.FindStringExact(usb::kInitialFormat));
  for (const usb::Profile& profile : usb::kProfiles) {
    g_cbProfile.AddString(profile.entry);
  }
  g_cbProfile.SetCurSel(usb::kInitialProfileIndex);
  for (const char* label : usb::kDhcpLabels) {
    g_cbDhcp.AddString(label);
  }
  for (const char* label : usb::kEthernetSpeedLabels) {
    g_cbSpeed.AddString(label);
  }
  g_cbSpeed.SetCurSel(0);
}

// Names no adapter to keep, so an earlier choice is not restored after the fill.
void CWLan::FillDeviceList() {
  FillDeviceListKeeping({});
}

// Fills the list first and then moves the selection to the wanted adapter. If that adapter is
// gone, the selection the fill made stays. The port settings are read again at the end, so m_link
// matches the lists.
void CWLan::FillDeviceListKeeping(const std::string& wanted) {
  UsbFillDeviceList(m_link, *this);
  if (!wanted.empty()) {
    // Exactly, as the open step compares: the list's own search ignores case.
    for (int index = 0; index < g_cbDevice.GetCount(); ++index) {
      if (g_cbDevice.GetLBText(index) == wanted) {
        g_cbDevice.SetCurSel(index);
        break;
      }
    }
  }
  ReadPortSettings();
}

// Only records that something changed; whether the list may be refilled now is decided in
// RefreshAfterAdapterEvents, and the flag keeps the change until it may.
void CWLan::OnAdapterEvents() {
  if (m_adapterMonitor != nullptr && m_adapterMonitor->TakeEvents()) {
    m_adaptersChanged = true;
  }
  RefreshAfterAdapterEvents();
}

// Runs both on an event and whenever the last Busy ends, so a change that arrived at a bad moment
// is caught up with later.
void CWLan::RefreshAfterAdapterEvents() {
  // While connected the list shows what the link was opened from; while a handler runs, its exchange
  // may be reading the list.
  if (!m_adaptersChanged || m_busy > 0 || m_link.hDevice != 0 || !HasWindow()) {
    return;
  }
  // Cleared before the fill, so an event noted from here on sets it again. It must be clear before
  // this function's own Busy ends, because that destructor calls back into this function and would
  // otherwise refill without end.
  m_adaptersChanged = false;
  Busy busy(*this);
  // The chosen adapter stays chosen while it is plugged in; with none chosen, the remembered one.
  const std::string shown = g_cbDevice.GetText();
  // The placeholder shown for an empty list is a selected entry too, but not an adapter; without
  // this test it would displace the remembered one.
  const bool chosen = g_cbDevice.GetCurSel() >= 0 && shown != res::LoadString(res::IDS_NO_DEVICES);
  m_link.nLinkError = 0;
  FillDeviceListKeeping(chosen ? shown : m_rememberedAdapter);
}

// Busy objects nest, so only the outermost one, which brings the count to zero, triggers the
// postponed refresh. With two alive, the first to end just lowers the count to 1.
CWLan::Busy::~Busy() {
  if (--dialog_.m_busy == 0) {
    dialog_.RefreshAfterAdapterEvents();
  }
}

// The Busy lives exactly as long as the handler's call, early returns included, so no handler has
// to release it itself.
std::function<void()> CWLan::Guarded(void (CWLan::*handler)()) {
  return [this, handler] {
    Busy busy(*this);
    (this->*handler)();
  };
}

// A stored value is applied only if it still matches an offered choice; otherwise the initial
// selection from FillOptionCombos stays. That is why this runs after the combos are filled.
void CWLan::RestoreChoices() {
  if (std::optional<std::string> rate = kt4::ui::LoadSetting(kSpeedKey)) {
    for (std::size_t index = 0; index < usb::kBaudRates.size(); ++index) {
      // Compared as text, so a damaged setting simply matches nothing and needs no number parsing.
      if (std::to_string(usb::kBaudRates[index]) == *rate) {
        g_cbBaud.SetCurSel(static_cast<int>(index));
      }
    }
  }
  if (std::optional<std::string> format = kt4::ui::LoadSetting(kFormatKey);
      format && usb::FindFormat(*format)) {
    g_cbFormat.SetCurSel(g_cbFormat.FindStringExact(*format));
  }
  // The user name is filled in for the next login; the password never leaves the edit.
  g_edUser.SetText(kt4::ui::LoadSetting(kUserKey).value_or(""));
  m_rememberedAdapter = kt4::ui::LoadSetting(kAdapterKey).value_or("");
}

// Takes the user name from m_link, not from the edit, so UpdateData(true) must have run before.
// The password is not stored.
void CWLan::RememberChoices() {
  const int device = g_cbDevice.GetCurSel();
  if (device >= 0) {
    m_rememberedAdapter = g_cbDevice.GetLBText(device);
    kt4::ui::StoreSetting(kAdapterKey, m_rememberedAdapter);
  }
  const int speed = g_cbBaud.GetCurSel();
  if (speed >= 0 && static_cast<std::size_t>(speed) < usb::kBaudRates.size()) {
    kt4::ui::StoreSetting(kSpeedKey, std::to_string(usb::kBaudRates[static_cast<std::size_t>(speed)]));
  }
  if (const int format = g_cbFormat.GetCurSel(); format >= 0) {
    kt4::ui::StoreSetting(kFormatKey, g_cbFormat.GetLBText(format));
  }
  kt4::ui::StoreSetting(kUserKey, m_link.strUser);
}

// Copies the selected speed and format into m_link. With no selection, or an entry the tables do
// not know, the earlier values stay in place.
void CWLan::ReadPortSettings() {
  int speed = g_cbBaud.GetCurSel();
  if (speed >= 0 && static_cast<std::size_t>(speed) < usb::kBaudRates.size()) {
    m_link.nBaudRate = usb::kBaudRates[static_cast<std::size_t>(speed)];
  }
  int format = g_cbFormat.GetCurSel();
  if (const usb::FormatChoice* choice =
          format >= 0 ? usb::FindFormat(g_cbFormat.GetLBText(format)) : nullptr) {
    // Data bits are fixed at 8; the format choice only varies stop bits and parity.
    m_link.nDataBits = FT_BITS_8;
    m_link.nStopBits = choice->stop_bits;
    m_link.nParity = choice->parity;
  }
}

void CWLan::EnableButton(int id, bool enable) {
  GetDlgItem(id).Enable(enable);
}

void CWLan::EnableMenuItem(int id, bool enable) {
  GetMenu().EnableItem(id, enable);
}

void CWLan::MessageBox(const std::string& text) {
  Dialog::MessageBox(text, kt4::ui::kAppTitle);
}

void CWLan::EndProgress() {
  // Closes the panel by the run that RunWorker prepared, which lets its DoModal return. The
  // workers here call this last, after their messages and control changes.
  g_progressDlg.Close(m_progressRun);
}

void CWLan::AddLogLine(const std::string& text) {
  g_lbLog.AddString(text);
}

void CWLan::ClearLog() {
  g_lbLog.ResetContent();
}

void CWLan::SetDeviceList(const std::vector<std::string>& entries) {
  g_cbDevice.ResetContent();
  for (const std::string& entry : entries) {
    g_cbDevice.AddString(entry);
  }
  // The first entry is selected by default; FillDeviceListKeeping may move the selection
  // afterwards.
  g_cbDevice.SetCurSel(0);
}

std::string CWLan::DeviceListText() {
  return g_cbDevice.GetText();
}

int CWLan::DeviceListCount() {
  return g_cbDevice.GetCount();
}

std::string CWLan::DeviceListEntry(int index) {
  return g_cbDevice.GetLBText(index);
}

// Addresses can be edited only with DHCP off. An entry that is neither on nor off, as when nothing
// is selected, leaves the fields as they are.
void CWLan::ApplyDhcpChoice(int entry) {
  if (entry != usb::kDhcpOn && entry != usb::kDhcpOff) {
    return;
  }
  for (int id : kAddressFields) {
    GetDlgItem(id).Enable(entry == usb::kDhcpOff);
  }
}

// Completes what the workers leave undone: they end a failed link with kUnchanged, which touches
// neither the configuration controls nor the menu.
void CWLan::DisableAfterLinkFailure() {
  EnableMenuItem(kUsbSaveToFileItem, false);
  EnableMenuItem(kUsbLoadFromFileItem, false);
  EnableConfigControls(false);
}

// Runs body on a worker while the progress panel holds the dialog's thread. The body must end with
// EndProgress, or the panel has nothing here to close it. Returns false if the thread could not
// start; nLinkError is then untouched and says nothing about this run.
bool CWLan::RunWorker(kt4::sync::Worker& worker, std::function<void()> body) {
  g_progressDlg.SetTimerPeriod(kProgressTickMs);
  // Stored before the worker starts, so that even a very short worker finds the run it has to
  // close.
  m_progressRun = g_progressDlg.PrepareModal();
  worker.Join();  // the last run's worker has ended already; this only releases its thread
  // Hidden before the start because the worker may show the controls again at its end; hiding them
  // later could undo that.
  ShowDialogControls(false);
  if (!worker.Start(std::move(body))) {
    ShowDialogControls(true);
    MessageBox(res::LoadString(res::IDS_INTERNAL_ERROR));
    return false;
  }
  g_progressDlg.DoModal();
  // The panel can close slightly before the worker's function returns. Joining here lets the
  // caller read m_link without racing it.
  worker.Join();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Connection

void CWLan::OnOK() {
  // OK restarts the converter and drops the link but leaves the dialog open, ready for a new
  // connection. The guard keeps adapter events from refilling the list until the link has been
  // closed.
  Busy busy(*this);
  UsbReboot(m_link, *this);
  ShowDialogControls(true);
  // The file menu keeps its state.
  EnterDisconnectedState(*this, ConfigOnDisconnect::kDisable);
  UsbCloseLink(m_link);
  // Reported last, after the controls are back and the link is closed, as in
  // UsbEndAfterLinkFailure.
  if (m_link.nLinkError == 1) {
    ShowConnectionError(m_link, *this);
  }
}

void CWLan::OnCancel() {
  // Only ends the dialog; logging out and closing the link are left to OnDestroy.
  EndDialog(kt4::ui::IDCANCEL);
}

void CWLan::OnDestroy() {
  // The watch goes before the monitor because it uses the monitor's descriptor. The flag is
  // cleared so that the Busy below does not refill the list of a window being destroyed when it
  // ends.
  StopWatching(kAdapterWatch);
  m_adapterMonitor.reset();
  m_adaptersChanged = false;
  // A console left at its prompt on an unattended converter is open to anyone who plugs in a cable.
  Busy busy(*this);
  UsbLogoutAndClose(m_link, *this);
}

void CWLan::OnRefreshList() {
  m_link.nLinkError = 0;
  FillDeviceList();
}

void CWLan::OnConnect() {
  // The speed and format the dialog shows now, not those of the last fill.
  ReadPortSettings();
  // Brings the typed login into m_link, where RememberChoices finds the user name. The choices are
  // stored before the attempt, so they are kept even if it fails.
  UpdateData(true);
  RememberChoices();
  if (!RunWorker(m_pConnectThread, [this] { ConnectThreadProc(m_link, *this); })) {
    return;
  }
  // After a login the settings are read at once, and that second worker brings the controls back.
  // After a failure no other worker follows, so they are shown here.
  if (m_link.nLinkError == 0) {
    OnGetConfig();
  } else {
    ShowDialogControls(true);
  }
}

void CWLan::OnDisconnect() {
  UsbDisconnect(m_link, *this);
}

void CWLan::OnDeviceInfo() {
  m_dlgInfo.SetHandle(m_link.hDevice);
  // The information dialog returns IDCANCEL both when the user closes it and when a query fails;
  // GetError tells the two apart, giving 0 for the first and 1 for the second.
  if (m_dlgInfo.DoModal() != kt4::ui::IDCANCEL) {
    return;
  }
  m_link.nLinkError = m_dlgInfo.GetError();
  if (m_link.nLinkError == 1) {
    UsbEndAfterLinkFailure(m_link, *this, ConfigOnDisconnect::kDisable);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Reading the configuration

void CWLan::OnGetConfig() {
  RunWorker(m_pGetConfigThread, [this] { GetConfigThreadProc(); });
  UpdateData(false);
  // Runs after the join, so it has the last word over the control states the worker set.
  if (m_link.nLinkError == 1) {
    DisableAfterLinkFailure();
  }
}

// Runs on the worker's thread and puts what was read into the controls. Each part is applied only
// if it arrived, so after a partial read the other lists keep their earlier selection.
void CWLan::GetConfigThreadProc() {
  usb::ConfigRead read = usb::UsbReadConfiguration(m_link);
  if (read.network_read) {
    // A keyword the reply lacks empties its field.
    g_ipAddress.SetText(read.ip);
    g_ipMask.SetText(read.submask);
    g_ipGateway.SetText(read.gateway);
    if (read.dhcp) {
      g_cbDhcp.SetCurSel(*read.dhcp);
      // The address fields follow the DHCP state just read, since entering the connected state
      // enabled them all.
      ApplyDhcpChoice(*read.dhcp);
    }
  }
  if (read.ethernet_speed) {
    g_cbSpeed.SetCurSel(*read.ethernet_speed);
  }
  if (read.profile_read) {
    if (read.profile) {
      g_cbProfile.SetCurSel(*read.profile);
    }
    g_cbProfile.Redraw();
    MessageBox(res::LoadString(res::IDS_CONFIG_READ));
  }
  AddLogLine("Load wlan ok");
  AddLogLine("Load serial ok");
  if (m_link.nLinkError == 1) {
    UsbEndAfterLinkFailure(m_link, *this, ConfigOnDisconnect::kUnchanged);
  } else {
    // The link is still open, so the adapter and login choices stay locked.
    EnableConnectionControls(false);
  }
  ShowDialogControls(true);
  EndProgress();
}

// ---------------------------------------------------------------------------------------------------------
// Writing the configuration

kt4::usb::ConfigSelection CWLan::ShownSelection() {
  // Lists are taken as indices and addresses as text, exactly as shown. Nothing is judged here;
  // CheckConfigSelection does that.
  usb::ConfigSelection selection;
  selection.ip = g_ipAddress.GetText();
  selection.submask = g_ipMask.GetText();
  selection.gateway = g_ipGateway.GetText();
  selection.dhcp = g_cbDhcp.GetCurSel();
  selection.ethernet_speed = g_cbSpeed.GetCurSel();
  selection.profile = g_cbProfile.GetCurSel();
  return selection;
}

// Uses the setting's value as an index, so kSettingLabels must change together with the Setting
// enumeration.
std::string CWLan::SettingLabel(usb::Setting setting) {
  return GetDlgItem(kSettingLabels[static_cast<std::size_t>(setting)]).GetText();
}

// Only an unusable address leaves the switch; its text names the label, the value and the rule it
// breaks. The other kinds return from their case.
std::string CWLan::ProblemLine(const usb::ConfigProblem& problem) {
  const std::string label = SettingLabel(problem.setting);
  using Kind = usb::ConfigProblem::Kind;
  switch (problem.kind) {
    case Kind::kMissing:
      return res::LoadString(
          IsAddress(problem.setting) ? res::IDS_PROBLEM_EMPTY_FIELD : res::IDS_PROBLEM_NOT_CHOSEN, {label});
    case Kind::kNotAnAddress:
      return res::LoadString(res::IDS_PROBLEM_NOT_AN_ADDRESS, {label, problem.value});
    case Kind::kUnknownChoice:
      return res::LoadString(res::IDS_PROBLEM_UNKNOWN_CHOICE, {label, problem.value});
    case Kind::kUnusable:
      break;
  }
  return res::LoadString(res::IDS_PROBLEM_UNUSABLE,
                         {label, problem.value, res::LoadString(res::AddressRuleStringId(problem.rule))});
}

void CWLan::OnSaveConfig() {
  UpdateData(true);
  // Nothing reaches the converter before the whole configuration has been checked.
  m_selection = ShownSelection();
  std::vector<usb::ConfigProblem> problems = usb::CheckConfigSelection(m_selection);
  std::vector<std::string> lines;
  for (const usb::ConfigProblem& problem : problems) {
    // First pass: refusals only. With one refusal and one unusable address, the message names just
    // the refusal and nothing is sent.
    if (usb::IsRefusal(problem)) {
      lines.push_back(ProblemLine(problem));
    }
  }
  if (!lines.empty()) {
    MessageBox(res::LoadString(res::IDS_CONFIG_NOT_SENT, {JoinLines(lines)}));
    return;
  }
  // Second pass: no refusal is left and lines is still empty, so whatever is listed now is a doubt
  // the user may override. Any answer but yes cancels the write.
  for (const usb::ConfigProblem& problem : problems) {
    lines.push_back(ProblemLine(problem));
  }
  if (!lines.empty() &&
      AskYesNo(res::LoadString(res::IDS_UNUSABLE_ADDRESS_QUESTION, {JoinLines(lines)}), kt4::ui::kAppTitle,
               res::LoadString(res::IDS_YES), res::LoadString(res::IDS_NO)) != kt4::ui::IDYES) {
    return;
  }
  RunWorker(m_pSaveConfigThread, [this] { SaveConfigThreadProc(); });
  if (m_link.nLinkError == 1) {
    DisableAfterLinkFailure();
  }
}

// Builds one line per setting that was part of the write, in kSettings' order. If the address was
// written, the mask refused and the gateway not sent, three lines appear, followed by the restart
// note because one value was written.
void CWLan::ShowWriteOutcome(const usb::WriteResult& result) {
  std::vector<std::string> lines;
  bool held = false;  // the converter may hold part of the configuration now
  for (usb::Setting setting : usb::kSettings) {
    int text = 0;
    switch (result.Of(setting)) {
      case usb::SettingOutcome::kNotPart:
        // Goes on with the next setting, so one that was not part of the write gets no line.
        continue;
      case usb::SettingOutcome::kWritten:
        text = res::IDS_OUTCOME_WRITTEN;
        held = true;
        break;
      case usb::SettingOutcome::kRefused:
        text = res::IDS_OUTCOME_REFUSED;
        break;
      case usb::SettingOutcome::kUnconfirmed:
        text = res::IDS_OUTCOME_UNCONFIRMED;
        // Without a confirmation the converter may or may not have taken the value, so it counts
        // as possibly held.
        held = true;
        break;
      case usb::SettingOutcome::kNotSent:
        text = res::IDS_OUTCOME_NOT_SENT;
        break;
    }
    lines.push_back(res::LoadString(text, {SettingLabel(setting)}));
  }
  std::string message = res::LoadString(res::IDS_WRITE_INCOMPLETE, {JoinLines(lines)});
  if (held) {
    message += "\n\n" + res::LoadString(res::IDS_WRITE_INCOMPLETE_RESTART);
  }
  MessageBox(message);
}

// Runs on the worker's thread. Success is announced only for 0, so a refusal does not also claim
// the configuration was saved. The messages come before EndProgress, while the panel is still up.
void CWLan::SaveConfigThreadProc() {
  usb::WriteResult result = usb::UsbWriteConfig(m_link, *this, m_selection);
  if (m_link.nLinkError == 1) {
    UsbEndAfterLinkFailure(m_link, *this, ConfigOnDisconnect::kUnchanged);
  } else if (m_link.nLinkError == 0) {
    MessageBox(res::LoadString(res::IDS_CONFIG_SAVED));
  }
  // A refusal (2) was shown by the exchange itself; what the converter holds now follows any failure.
  if (!result.Complete()) {
    ShowWriteOutcome(result);
  }
  ShowDialogControls(true);
  EndProgress();
}

void CWLan::OnSelchangeDhcp() {
  ApplyDhcpChoice(g_cbDhcp.GetCurSel());
}

// ---------------------------------------------------------------------------------------------------------
// The configuration file

void CWLan::OnSaveToFile() {
  // Saves what the dialog shows, without the checks of OnSaveConfig; problems are found when the
  // file is loaded or the configuration written.
  UpdateData(true);
  std::optional<std::string> path = GetSaveFileName(kDefaultFileName, "", true);
  if (!path) {
    return;
  }
  usb::ConfigValues values;
  values.ip = g_ipAddress.GetText();
  values.submask = g_ipMask.GetText();
  values.gateway = g_ipGateway.GetText();
  values.dhcp = g_cbDhcp.GetText();
  values.speed = g_cbSpeed.GetText();
  // The profile is saved under its display name, looked up by index, while DHCP and speed are
  // saved as their shown text.
  values.profile = usb::GetProfileDisplayName(g_cbProfile.GetCurSel());
  usb::FileResult saved = usb::WriteConfigFile(*path, usb::FormatConfigFile(values));
  if (!saved.ok()) {
    MessageBox(usb::FileFailureMessage(saved));
  }
}

// Fills the controls only; nothing goes to the converter until the user writes the configuration.
// A cancelled choice or an unreadable file leaves the controls unchanged.
void CWLan::OnLoadFromFile() {
  std::optional<std::string> path = GetOpenFileName("", kt4::Tr(kOpenFilter));
  if (!path) {
    return;
  }
  std::string bytes;
  if (usb::FileResult read = usb::ReadConfigFile(*path, &bytes); !read.ok()) {
    MessageBox(usb::FileFailureMessage(read));
    return;
  }
  const usb::ConfigFileLines file = usb::ReadConfigFileLines(bytes);
  const usb::LoadedConfig loaded = usb::SelectionFromFile(file);
  // An address that is not exactly one is never shown as a guess: its field stays empty.
  g_ipAddress.SetText(loaded.selection.ip);
  g_ipMask.SetText(loaded.selection.submask);
  g_ipGateway.SetText(loaded.selection.gateway);
  // A text that matches no entry is shown with no entry selected, so that nothing the user cannot see is
  // ever sent.
  auto show = [&](ComboBox& combo, int entry, usb::Setting setting) {
    combo.SetCurSel(entry);
    if (entry < 0) {
      combo.SetText(file[static_cast<std::size_t>(setting)].value_or(""));
    }
  };
  show(g_cbDhcp, loaded.selection.dhcp, usb::Setting::kDhcp);
  // For an unrecognised DHCP text this changes nothing, and the address fields stay as they were.
  ApplyDhcpChoice(loaded.selection.dhcp);
  show(g_cbSpeed, loaded.selection.ethernet_speed, usb::Setting::kEthernetSpeed);
  show(g_cbProfile, loaded.selection.profile, usb::Setting::kProfile);
  std::vector<std::string> lines;
  for (const usb::ConfigProblem& problem : loaded.problems) {
    if (!usb::IsRefusal(problem)) {
      continue;  // an address that cannot work is asked about when the configuration is written
    }
    // A setting absent from the file gets its own wording, since there is no value to quote; one
    // that is present but unusable as written is described by ProblemLine.
    lines.push_back(file[static_cast<std::size_t>(problem.setting)]
                        ? ProblemLine(problem)
                        : res::LoadString(res::IDS_PROBLEM_MISSING_IN_FILE, {SettingLabel(problem.setting)}));
  }
  if (!lines.empty()) {
    MessageBox(res::LoadString(res::IDS_FILE_CONFIG_INCOMPLETE, {JoinLines(lines)}));
  }
  UpdateData(false);
}
