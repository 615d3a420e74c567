#include "usbdlg/usb_config_dialog.h"

#include "journal/journal.h"
#include "journal/undo.h"
#include "journal/usb/record.h"
#include "netdlg/change_record.h"
#include "netdlg/progress.h"
#include "platform/base/messages.h"
#include "platform/base/stop_signals.h"
#include "platform/serial/adapter_monitor.h"
#include "platform/ui/application.h"
#include "platform/ui/settings.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "usb/config.h"
#include "usb/config_file.h"
#include "usb/texts/write_outcome.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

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

constexpr int kConnectionControls[] = {res::IDC_USB_DEVICE_LIST, res::IDC_USB_BAUD, res::IDC_USB_FORMAT,
                                       res::IDC_USB_PASSWORD, res::IDC_USB_USER};
// The configuration group's controls but the address fields, which also follow the DHCP choice.
constexpr int kConfigControls[] = {res::IDC_USB_PROFILE,
                                   res::IDC_USB_DEVICE_INFO,
                                   res::IDC_USB_WRITE_CONFIG,
                                   res::IDC_USB_READ_CONFIG,
                                   res::IDC_USB_DHCP,
                                   res::IDC_USB_ETHERNET_SPEED,
                                   kt4::ui::IDOK};
constexpr int kAddressFields[] = {res::IDC_USB_IP_ADDRESS, res::IDC_USB_MASK, res::IDC_USB_GATEWAY};

// The controls' labels by setting (kSettings' order): problems and outcomes name a setting as the dialog
// labels it.
constexpr int kSettingLabels[] = {res::IDC_USB_IP_ADDRESS_LABEL,     res::IDC_USB_MASK_LABEL,
                                  res::IDC_USB_GATEWAY_LABEL,        res::IDC_USB_DHCP_LABEL,
                                  res::IDC_USB_ETHERNET_SPEED_LABEL, res::IDC_USB_PROFILE_LABEL};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

bool IsAddress(usb::Setting setting) {
  return setting == usb::Setting::kIp || setting == usb::Setting::kSubmask ||
         setting == usb::Setting::kGateway;
}

// The program is being ended by a signal: nothing is asked of the user any more.
bool Ending() {
  return kt4::StopSignals::Received() != 0;
}

// A setting's value in `selection`, as a text that tells any two of its values apart (a list's entry by
// its index, -1 for none).
std::string ValueOf(const usb::ConfigSelection& selection, usb::Setting setting) {
  switch (setting) {
    case usb::Setting::kIp:
      return selection.ip;
    case usb::Setting::kSubmask:
      return selection.submask;
    case usb::Setting::kGateway:
      return selection.gateway;
    case usb::Setting::kDhcp:
      return std::to_string(selection.dhcp);
    case usb::Setting::kEthernetSpeed:
      return std::to_string(selection.ethernet_speed);
    case usb::Setting::kProfile:
      break;
  }
  return std::to_string(selection.profile);
}

// Sets one setting of `to` to its value in `from`.
void CopySetting(usb::ConfigSelection& to, const usb::ConfigSelection& from, usb::Setting setting) {
  switch (setting) {
    case usb::Setting::kIp:
      to.ip = from.ip;
      break;
    case usb::Setting::kSubmask:
      to.submask = from.submask;
      break;
    case usb::Setting::kGateway:
      to.gateway = from.gateway;
      break;
    case usb::Setting::kDhcp:
      to.dhcp = from.dhcp;
      break;
    case usb::Setting::kEthernetSpeed:
      to.ethernet_speed = from.ethernet_speed;
      break;
    case usb::Setting::kProfile:
      to.profile = from.profile;
      break;
  }
}

}  // namespace

CWLan::CWLan() : Dialog(*res::FindDialogTemplate(res::IDD_USB_CONFIG)), m_dlgInfo(this) {
  // An Enter meant to finish a field must not restart the converter: only a focused button takes it.
  SetEnterPressesDefault(false);
  MapCommand(res::IDC_USB_DEVICE_INFO, Guarded(&CWLan::OnDeviceInfo));
  MapCommand(res::IDC_USB_REFRESH, Guarded(&CWLan::OnRefreshList));
  MapCommand(res::IDC_USB_CONNECT, Guarded(&CWLan::OnConnect));
  MapCommand(res::IDC_USB_DISCONNECT, Guarded(&CWLan::OnDisconnect));
  MapCommand(res::IDC_USB_READ_CONFIG, Guarded(&CWLan::OnGetConfig));
  MapCommand(res::IDC_USB_WRITE_CONFIG, Guarded(&CWLan::OnSaveConfig));
  MapCommand(res::ID_FILE_SAVE, Guarded(&CWLan::OnSaveToFile));
  MapCommand(res::ID_FILE_LOAD, Guarded(&CWLan::OnLoadFromFile));
  MapCommand(res::ID_FILE_LOAD_BEFORE_WRITE, Guarded(&CWLan::OnLoadBeforeWrite));
  MapNotify(res::IDC_USB_DHCP, kt4::ui::CBN_SELCHANGE, [this] { OnSelchangeDhcp(); });
}

CWLan::~CWLan() = default;

void CWLan::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_USB_DEVICE_LIST, m_cbDevice);
  dx.Bind(res::IDC_USB_BAUD, m_cbBaud);
  dx.Bind(res::IDC_USB_FORMAT, m_cbFormat);
  dx.Bind(res::IDC_USB_USER, m_edUser);
  dx.Bind(res::IDC_USB_PASSWORD, m_edPassword);
  dx.Bind(res::IDC_USB_STATUS, m_stStatus);
  dx.Bind(res::IDC_USB_IP_ADDRESS, m_ipAddress);
  dx.Bind(res::IDC_USB_MASK, m_ipMask);
  dx.Bind(res::IDC_USB_GATEWAY, m_ipGateway);
  dx.Bind(res::IDC_USB_DHCP, m_cbDhcp);
  dx.Bind(res::IDC_USB_ETHERNET_SPEED, m_cbSpeed);
  dx.Bind(res::IDC_USB_PROFILE, m_cbProfile);
  dx.Bind(res::IDC_USB_LOG, m_lbLog);
  dx.Text(res::IDC_USB_USER, m_link.strUser);
  dx.MaxChars(res::IDC_USB_USER, m_link.strUser, kMaxLoginChars);
  dx.Text(res::IDC_USB_PASSWORD, m_link.strPassword);
  dx.MaxChars(res::IDC_USB_PASSWORD, m_link.strPassword, kMaxLoginChars);
}

bool CWLan::OnInitDialog() {
  Dialog::OnInitDialog();
  m_busy = 0;
  m_adaptersChanged = false;
  m_state = State::kDisconnected;
  m_fileMenu = false;
  m_edUser.SetText("");
  m_edPassword.SetText("");
  // The options and the remembered choices first, so that the fill reads the port settings from them.
  FillOptionCombos();
  RestoreChoices();
  SetMenu(res::FindMenuTemplate(res::IDR_USB_MENU));
  FillDeviceListKeeping(m_rememberedAdapter);
  // Watched only once the list stands: an event before this is in the list already.
  m_adapterMonitor = kt4::serial::WatchAdapters();
  if (m_adapterMonitor != nullptr) {
    WatchReadable(kAdapterWatch, m_adapterMonitor->Descriptor(), [this] { OnAdapterEvents(); });
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// The dialog's state

void CWLan::UpdateControls() {
  const bool disconnected = m_state == State::kDisconnected;
  const bool connected = m_state == State::kConnected || m_state == State::kWorking;
  SetStatusText(connected ? res::IDS_CONNECTED : res::IDS_DISCONNECTED);
  for (int id : kConnectionControls) {
    GetDlgItem(id).Enable(disconnected);
  }
  GetDlgItem(res::IDC_USB_CONNECT).Enable(disconnected && m_adaptersListed);
  GetDlgItem(res::IDC_USB_DISCONNECT).Enable(!disconnected);
  GetDlgItem(res::IDC_USB_REFRESH).Enable(disconnected);
  for (int id : kConfigControls) {
    GetDlgItem(id).Enable(connected);
  }
  // DHCP "On" takes the addresses from the network: they cannot be edited then.
  for (int id : kAddressFields) {
    GetDlgItem(id).Enable(connected && m_cbDhcp.GetCurSel() != usb::kDhcpOn);
  }
  const bool menu = connected || (disconnected && m_fileMenu);
  GetMenu().EnableItem(res::ID_FILE_SAVE, menu);
  GetMenu().EnableItem(res::ID_FILE_LOAD, menu);
  GetMenu().EnableItem(res::ID_FILE_LOAD_BEFORE_WRITE, menu);
  // While a worker runs, the progress panel stands where the controls were.
  ShowDialogControls(m_state != State::kConnecting && m_state != State::kWorking);
}

void CWLan::ShowDialogControls(bool show) {
  for (const kt4::ui::ControlTemplate& control : dialog_template().controls) {
    if (control.id != -1 && (control.style & kt4::ui::kHidden) == 0) {
      GetDlgItem(control.id).Show(show);
    }
  }
}

void CWLan::SetStatusText(int string_id) {
  m_stStatus.SetText(res::LoadString(string_id));
}

void CWLan::ShowConnectionError() {
  ShowConnectionError(std::string());
}

void CWLan::ShowConnectionError(const std::string& cause) {
  std::string text = res::LoadString(res::IDS_CONNECTION_ERROR);
  if (!cause.empty()) {
    text += "\n\n" + cause;
  }
  MessageBox(text);
  m_link.nLinkError = 1;
}

std::string CWLan::CauseText(usb::FailureCause cause, int system_error) {
  const std::string system = system_error != 0 ? kt4::ErrorText(system_error) : std::string();
  // The speed and format as the lists show them: the connect read them from there.
  const std::string settings = m_cbBaud.GetText() + ", " + m_cbFormat.GetText();
  switch (cause) {
    case usb::FailureCause::kUnknown:
      break;
    case usb::FailureCause::kNotPermitted:
      return res::LoadString(res::IDS_CAUSE_NOT_PERMITTED, {system});
    case usb::FailureCause::kBusy:
      return res::LoadString(res::IDS_CAUSE_BUSY, {system});
    case usb::FailureCause::kGone:
      return res::LoadString(res::IDS_CAUSE_GONE, {system});
    case usb::FailureCause::kPortSettings:
      return res::LoadString(res::IDS_CAUSE_PORT_SETTINGS, {settings});
    case usb::FailureCause::kSilentConsole:
      return res::LoadString(res::IDS_CAUSE_SILENT_CONSOLE, {settings});
    case usb::FailureCause::kSystem:
      return res::LoadString(res::IDS_CAUSE_SYSTEM, {system});
  }
  return {};
}

void CWLan::ShowLinkFailure(const usb::LinkFailure& failure) {
  std::string cause = CauseText(usb::CauseOf(failure), failure.system_error);
  if (failure.half_typed_line) {
    cause += (cause.empty() ? "" : "\n\n") + res::LoadString(res::IDS_HALF_TYPED_LINE);
  }
  ShowConnectionError(cause);
}

void CWLan::ShowConnectFailure(const usb::ConnectResult& result) {
  ShowConnectionError(CauseText(usb::CauseOf(result), result.failure.system_error));
}

void CWLan::Disconnected(bool keep_menu) {
  UsbCloseLink(m_link);
  m_state = State::kDisconnected;
  if (!keep_menu) {
    m_fileMenu = false;
  }
}

void CWLan::MessageBox(const std::string& text) {
  if (!Ending()) {
    Dialog::MessageBox(text, kt4::ui::kAppTitle);
  }
}

usb::ConsoleHooks CWLan::Hooks() {
  usb::ConsoleHooks hooks;
  hooks.log = [this](const usb::ConsoleTraffic& traffic) {
    std::lock_guard lock(m_logMutex);
    m_pendingLog.push_back(traffic.text);
  };
  hooks.stop = [] { return Ending(); };
  return hooks;
}

void CWLan::FlushLog() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(m_logMutex);
    lines.swap(m_pendingLog);
  }
  for (const std::string& line : lines) {
    m_lbLog.AddString(line);
  }
}

void CWLan::AddLogLine(const std::string& text) {
  FlushLog();
  m_lbLog.AddString(text);
}

void CWLan::ClearLog() {
  FlushLog();
  m_lbLog.ResetContent();
}

void CWLan::FillOptionCombos() {
  for (const char* label : usb::kBaudLabels) {
    m_cbBaud.AddString(label);
  }
  m_cbBaud.SetCurSel(usb::kInitialBaudIndex);
  for (const usb::FormatChoice& format : usb::kFormats) {
    m_cbFormat.AddString(format.label);
  }
  m_cbFormat.SetCurSel(m_cbFormat.FindStringExact(usb::kInitialFormat));
  for (const usb::Profile& profile : usb::kProfiles) {
    m_cbProfile.AddString(profile.entry);
  }
  m_cbProfile.SetCurSel(usb::kInitialProfileIndex);
  for (const char* label : usb::kDhcpLabels) {
    m_cbDhcp.AddString(label);
  }
  for (const char* label : usb::kEthernetSpeedLabels) {
    m_cbSpeed.AddString(label);
  }
  m_cbSpeed.SetCurSel(0);
}

void CWLan::FillDeviceList() {
  FillDeviceListKeeping({});
}

void CWLan::FillDeviceListKeeping(const std::string& wanted) {
  std::vector<std::string> entries = UsbListDevices(m_link);
  m_adaptersListed = !entries.empty();
  if (!m_adaptersListed) {
    entries.push_back(res::LoadString(res::IDS_NO_DEVICES));
    m_link.nLinkError = 1;
  }
  m_cbDevice.ResetContent();
  for (const std::string& entry : entries) {
    m_cbDevice.AddString(entry);
  }
  m_cbDevice.SetCurSel(0);
  if (!wanted.empty()) {
    // Exactly, as the open step compares: the list's own search ignores case.
    for (int index = 0; index < m_cbDevice.GetCount(); ++index) {
      if (m_cbDevice.GetLBText(index) == wanted) {
        m_cbDevice.SetCurSel(index);
        break;
      }
    }
  }
  UpdateControls();
  if (m_link.ftStatus != FT_OK) {
    ShowConnectionError();
  }
  ReadPortSettings();
}

void CWLan::OnAdapterEvents() {
  if (m_adapterMonitor != nullptr && m_adapterMonitor->TakeEvents()) {
    m_adaptersChanged = true;
  }
  RefreshAfterAdapterEvents();
}

void CWLan::RefreshAfterAdapterEvents() {
  // While connected the list shows what the link was opened from; while a handler runs, its exchange
  // may be reading the list.
  if (!m_adaptersChanged || m_busy > 0 || m_link.hDevice != 0 || !HasWindow()) {
    return;
  }
  m_adaptersChanged = false;
  Busy busy(*this);
  // The chosen adapter stays chosen while it is plugged in; with none chosen, the remembered one.
  const std::string shown = m_cbDevice.GetText();
  const bool chosen = m_cbDevice.GetCurSel() >= 0 && shown != res::LoadString(res::IDS_NO_DEVICES);
  m_link.nLinkError = 0;
  FillDeviceListKeeping(chosen ? shown : m_rememberedAdapter);
}

CWLan::Busy::~Busy() {
  if (--dialog_.m_busy == 0) {
    dialog_.RefreshAfterAdapterEvents();
  }
}

std::function<void()> CWLan::Guarded(void (CWLan::*handler)()) {
  return [this, handler] {
    Busy busy(*this);
    (this->*handler)();
  };
}

void CWLan::RestoreChoices() {
  if (std::optional<std::string> rate = kt4::ui::LoadSetting(kSpeedKey)) {
    for (std::size_t index = 0; index < usb::kBaudRates.size(); ++index) {
      if (std::to_string(usb::kBaudRates[index]) == *rate) {
        m_cbBaud.SetCurSel(static_cast<int>(index));
      }
    }
  }
  if (std::optional<std::string> format = kt4::ui::LoadSetting(kFormatKey);
      format && usb::FindFormat(*format)) {
    m_cbFormat.SetCurSel(m_cbFormat.FindStringExact(*format));
  }
  // The user name is filled in for the next login; the password never leaves the edit.
  m_edUser.SetText(kt4::ui::LoadSetting(kUserKey).value_or(""));
  m_rememberedAdapter = kt4::ui::LoadSetting(kAdapterKey).value_or("");
}

void CWLan::RememberChoices() {
  const int device = m_cbDevice.GetCurSel();
  if (device >= 0) {
    m_rememberedAdapter = m_cbDevice.GetLBText(device);
    kt4::ui::StoreSetting(kAdapterKey, m_rememberedAdapter);
  }
  const int speed = m_cbBaud.GetCurSel();
  if (speed >= 0 && static_cast<std::size_t>(speed) < usb::kBaudRates.size()) {
    kt4::ui::StoreSetting(kSpeedKey, std::to_string(usb::kBaudRates[static_cast<std::size_t>(speed)]));
  }
  if (const int format = m_cbFormat.GetCurSel(); format >= 0) {
    kt4::ui::StoreSetting(kFormatKey, m_cbFormat.GetLBText(format));
  }
  kt4::ui::StoreSetting(kUserKey, m_link.strUser);
}

void CWLan::ReadPortSettings() {
  int speed = m_cbBaud.GetCurSel();
  if (speed >= 0 && static_cast<std::size_t>(speed) < usb::kBaudRates.size()) {
    m_link.nBaudRate = usb::kBaudRates[static_cast<std::size_t>(speed)];
  }
  int format = m_cbFormat.GetCurSel();
  if (const usb::FormatChoice* choice =
          format >= 0 ? usb::FindFormat(m_cbFormat.GetLBText(format)) : nullptr) {
    m_link.nDataBits = FT_BITS_8;
    m_link.nStopBits = choice->stop_bits;
    m_link.nParity = choice->parity;
  }
}

void CWLan::EndProgress() {
  g_progressDlg.Close(m_progressRun);
}

bool CWLan::RunWorker(kt4::sync::Worker& worker, std::function<void()> body) {
  g_progressDlg.SetTimerPeriod(kProgressTickMs);
  m_progressRun = g_progressDlg.PrepareModal();
  worker.Join();  // the last run's worker has ended already; this only releases its thread
  if (!worker.Start(std::move(body))) {
    MessageBox(res::LoadString(res::IDS_INTERNAL_ERROR));
    return false;
  }
  g_progressDlg.DoModal();
  worker.Join();
  FlushLog();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Connection

void CWLan::OnOK() {
  Busy busy(*this);
  if (m_state == State::kConnected) {
    std::vector<std::string> unwritten;
    for (usb::Setting setting : UnwrittenSettings()) {
      unwritten.push_back(SettingLabel(setting));
    }
    // A restart that throws the user's edits away without a word would lose them: "Nie" keeps both the
    // link and the fields.
    if (!unwritten.empty() &&
        AskYesNo(res::LoadString(res::IDS_RESTART_UNWRITTEN_QUESTION, {JoinLines(unwritten)}),
                 kt4::ui::kAppTitle, res::LoadString(res::IDS_YES),
                 res::LoadString(res::IDS_NO)) != kt4::ui::IDYES) {
      return;
    }
  }
  const usb::RestartResult restart = usb::ConsoleExchange(m_link, Hooks()).Restart();
  FlushLog();
  // The file menu keeps its state.
  Disconnected(true);
  UpdateControls();
  m_link.nLinkError = restart.outcome == usb::RestartOutcome::kRestarting ? 0 : 1;
  switch (restart.outcome) {
    case usb::RestartOutcome::kRestarting:
      break;
    case usb::RestartOutcome::kLoggedOut:
      MessageBox(res::LoadString(res::IDS_CONSOLE_LOGGED_OUT));
      break;
    case usb::RestartOutcome::kLinkFailure:
      ShowLinkFailure(restart.failure);
      break;
    case usb::RestartOutcome::kRefused:
    case usb::RestartOutcome::kUnconfirmed:
    case usb::RestartOutcome::kNoPrompt:
      ShowConnectionError();
      break;
  }
}

void CWLan::OnCancel() {
  EndDialog(kt4::ui::IDCANCEL);
}

void CWLan::OnDestroy() {
  StopWatching(kAdapterWatch);
  m_adapterMonitor.reset();
  m_adaptersChanged = false;
  // A console left at its prompt on an unattended converter is open to anyone who plugs in a cable.
  Busy busy(*this);
  if (m_link.hDevice != 0) {
    usb::ConsoleHooks hooks = Hooks();
    hooks.stop = nullptr;  // the program's end is the very reason to log out
    usb::ConsoleExchange(m_link, std::move(hooks)).LogoutBeforeClosing();
  }
  UsbCloseLink(m_link);
  m_state = State::kDisconnected;
  std::lock_guard lock(m_logMutex);
  m_pendingLog.clear();
}

void CWLan::OnRefreshList() {
  m_link.nLinkError = 0;
  FillDeviceList();
}

void CWLan::ConnectThreadProc() {
  m_connectResult = usb::UsbConnect(m_link, m_chosenEntry, {}, Hooks());
  EndProgress();
}

void CWLan::OnConnect() {
  // The speed and format the dialog shows now, not those of the last fill.
  ReadPortSettings();
  UpdateData(true);
  RememberChoices();
  const std::string no_devices = res::LoadString(res::IDS_NO_DEVICES);
  if (m_cbDevice.GetCount() == 1 && m_cbDevice.GetLBText(0) == no_devices) {
    m_link.nLinkError = 1;
    MessageBox(no_devices);
    return;
  }
  m_chosenEntry = m_cbDevice.GetText();
  // Until the read that follows the login, what the converter holds is not known: what the fields show
  // stands for it.
  NoteConverterHolds(ShownSelection(), [](usb::Setting) { return true; });
  m_knownHeld = {};
  ClearLog();
  m_link.nLinkError = 0;
  m_state = State::kConnecting;
  UpdateControls();
  if (!RunWorker(m_pConnectThread, [this] { ConnectThreadProc(); })) {
    m_state = State::kDisconnected;
    UpdateControls();
    return;
  }
  const usb::ConnectResult result = m_connectResult;
  if (result.outcome == usb::ConnectOutcome::kConnected) {
    m_link.nLinkError = 0;
    m_fileMenu = true;
    m_adapterPath = m_link.strDevicePath;
    m_state = State::kWorking;  // the controls stay hidden: the read follows at once
    UpdateControls();
    MessageBox(res::LoadString(res::IDS_CONNECTED));
    OnGetConfig();
    return;
  }
  m_link.nLinkError = 1;
  // A failure before the login began leaves the file menu as it was.
  bool keep_menu = false;
  switch (result.outcome) {
    case usb::ConnectOutcome::kConnected:
    case usb::ConnectOutcome::kStopped:
      break;
    case usb::ConnectOutcome::kOpenFailed:
    case usb::ConnectOutcome::kProbeFailed:
      keep_menu = true;
      ShowConnectFailure(result);
      break;
    case usb::ConnectOutcome::kEmptyLogin:
      keep_menu = true;
      MessageBox(res::LoadString(res::IDS_EMPTY_LOGIN));
      break;
    case usb::ConnectOutcome::kLoginLineBreak:
      keep_menu = true;
      MessageBox(res::LoadString(res::IDS_LOGIN_LINE_BREAK));
      break;
    case usb::ConnectOutcome::kLogoutFailed:
    case usb::ConnectOutcome::kLinkFailure:
      ShowLinkFailure(result.failure);
      break;
    case usb::ConnectOutcome::kRefused:
      MessageBox(res::LoadString(res::IDS_BAD_LOGIN));
      break;
    case usb::ConnectOutcome::kNoPrompt:
      MessageBox(res::LoadString(res::IDS_NO_PROMPT));
      break;
    case usb::ConnectOutcome::kNotLoggedOut:
      MessageBox(res::LoadString(res::IDS_NOT_LOGGED_OUT));
      break;
  }
  Disconnected(keep_menu);
  UpdateControls();
}

void CWLan::OnDisconnect() {
  ClearLog();
  const usb::LogoutResult logout = usb::ConsoleExchange(m_link, Hooks()).Logout();
  FlushLog();
  switch (logout.outcome) {
    case usb::LogoutOutcome::kLoggedOut:
      m_link.nLinkError = 0;
      Disconnected(false);
      break;
    case usb::LogoutOutcome::kLinkFailure:
      Disconnected(false);
      UpdateControls();
      ShowLinkFailure(logout.failure);
      break;
    case usb::LogoutOutcome::kSkipped:
    case usb::LogoutOutcome::kNoAnswer:
      break;  // nothing changes: the dialog stays connected
  }
  UpdateControls();
}

void CWLan::OnDeviceInfo() {
  m_dlgInfo.SetLink(&m_link, Hooks());
  const int end = m_dlgInfo.DoModal();
  FlushLog();
  if (end != kt4::ui::IDCANCEL) {
    return;
  }
  m_link.nLinkError = m_dlgInfo.GetError();
  if (m_link.nLinkError != 1) {
    return;
  }
  // The file menu keeps its state.
  Disconnected(true);
  UpdateControls();
  if (m_dlgInfo.GetOutcome() == usb::InfoOutcome::kLoggedOut) {
    MessageBox(res::LoadString(res::IDS_CONSOLE_LOGGED_OUT));
    m_link.nLinkError = 1;
  } else if (m_dlgInfo.GetOutcome() == usb::InfoOutcome::kLinkFailure) {
    ShowLinkFailure(m_dlgInfo.GetFailure());
  } else if (m_dlgInfo.GetOutcome() == usb::InfoOutcome::kUnconfirmed) {
    // Cut off, or not the query's answer: nothing of it was listed as the converter's reply.
    ShowConnectionError(res::LoadString(res::IDS_OUTCOME_NOT_CONFIRMED, {m_dlgInfo.GetQueryCommand()}));
  } else {
    ShowConnectionError();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Reading the configuration

void CWLan::GetConfigThreadProc() {
  m_readResult = usb::ConsoleExchange(m_link, Hooks()).ReadConfiguration();
  EndProgress();
}

void CWLan::ShowRead(const usb::ConfigRead& read) {
  using usb::Setting;
  // After a read that ran to its end, a setting not read leaves its control empty: nothing that was not
  // read can go back to the converter unseen. A read cut short leaves the rest as it was.
  const bool whole = read.stop == usb::ExchangeStop::kNone;
  auto text = [&](kt4::ui::Control& field, Setting setting, const std::string& value) {
    if (read.Read(setting) || whole) {
      field.SetText(read.Read(setting) ? value : "");
    }
  };
  auto entry = [&](ComboBox& combo, Setting setting, int value) {
    if (read.Read(setting) || whole) {
      combo.SetCurSel(read.Read(setting) ? value : -1);
    }
  };
  text(m_ipAddress, Setting::kIp, read.values.ip);
  text(m_ipMask, Setting::kSubmask, read.values.submask);
  text(m_ipGateway, Setting::kGateway, read.values.gateway);
  entry(m_cbDhcp, Setting::kDhcp, read.values.dhcp);
  entry(m_cbSpeed, Setting::kEthernetSpeed, read.values.ethernet_speed);
  entry(m_cbProfile, Setting::kProfile, read.values.profile);
  m_cbProfile.Redraw();
  // What a field shows now is what the converter holds (an empty field: what could not be read).
  NoteConverterHolds(ShownSelection(), [&](Setting setting) { return read.Read(setting) || whole; });
  for (Setting setting : usb::kSettings) {
    if (read.Read(setting) || whole) {
      CopySetting(m_knownHeld, read.Read(setting) ? read.values : usb::ConfigSelection{}, setting);
    }
  }
}

void CWLan::OnGetConfig() {
  m_state = State::kWorking;
  UpdateControls();
  if (!RunWorker(m_pGetConfigThread, [this] { GetConfigThreadProc(); })) {
    m_state = m_link.hDevice != 0 ? State::kConnected : State::kDisconnected;
    UpdateControls();
    return;
  }
  AddLogLine("Load wlan ok");
  AddLogLine("Load serial ok");
  const usb::ConfigRead& read = m_readResult;
  ShowRead(read);
  UpdateData(false);
  m_state = State::kConnected;
  switch (read.stop) {
    case usb::ExchangeStop::kNone:
      if (read.Complete()) {
        MessageBox(res::LoadString(res::IDS_CONFIG_READ));
      } else {
        std::vector<std::string> missing;
        for (usb::Setting setting : read.Missing()) {
          missing.push_back(SettingLabel(setting));
        }
        MessageBox(res::LoadString(res::IDS_CONFIG_READ_INCOMPLETE, {JoinLines(missing)}));
      }
      break;
    case usb::ExchangeStop::kStopped:
    case usb::ExchangeStop::kRefused:
      break;
    case usb::ExchangeStop::kLoggedOut:
      Disconnected(false);
      MessageBox(res::LoadString(res::IDS_CONSOLE_LOGGED_OUT));
      m_link.nLinkError = 1;
      break;
    case usb::ExchangeStop::kLinkFailure:
      Disconnected(false);
      ShowLinkFailure(read.failure);
      break;
    case usb::ExchangeStop::kUnconfirmed:
    case usb::ExchangeStop::kNoPrompt:
      Disconnected(false);
      ShowConnectionError();
      break;
  }
  if (m_link.hDevice == 0) {
    m_state = State::kDisconnected;
  }
  UpdateControls();
}

// ---------------------------------------------------------------------------------------------------------
// Writing the configuration

std::vector<usb::Setting> CWLan::UnwrittenSettings() {
  const usb::ConfigSelection shown = ShownSelection();
  std::vector<usb::Setting> unwritten;
  for (usb::Setting setting : usb::kSettings) {
    if (IsAddress(setting) && shown.dhcp == usb::kDhcpOn) {
      continue;
    }
    if (ValueOf(shown, setting) != m_converterHolds[static_cast<std::size_t>(setting)]) {
      unwritten.push_back(setting);
    }
  }
  return unwritten;
}

void CWLan::NoteConverterHolds(const usb::ConfigSelection& values,
                               const std::function<bool(usb::Setting)>& which) {
  for (usb::Setting setting : usb::kSettings) {
    if (which(setting)) {
      m_converterHolds[static_cast<std::size_t>(setting)] = ValueOf(values, setting);
    }
  }
}

kt4::usb::ConfigSelection CWLan::ShownSelection() {
  usb::ConfigSelection selection;
  selection.ip = m_ipAddress.GetText();
  selection.submask = m_ipMask.GetText();
  selection.gateway = m_ipGateway.GetText();
  selection.dhcp = m_cbDhcp.GetCurSel();
  selection.ethernet_speed = m_cbSpeed.GetCurSel();
  selection.profile = m_cbProfile.GetCurSel();
  return selection;
}

std::string CWLan::SettingLabel(usb::Setting setting) {
  return GetDlgItem(kSettingLabels[static_cast<std::size_t>(setting)]).GetText();
}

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

// Nothing reaches the converter before the whole configuration has been checked: refusals end the write
// with their message, unusable addresses ask first. True when the write may go on.
bool CWLan::CheckBeforeWrite() {
  m_selection = ShownSelection();
  std::vector<usb::ConfigProblem> problems = usb::CheckConfigSelection(m_selection);
  std::vector<std::string> lines;
  for (const usb::ConfigProblem& problem : problems) {
    if (usb::IsRefusal(problem)) {
      lines.push_back(ProblemLine(problem));
    }
  }
  if (!lines.empty()) {
    MessageBox(res::LoadString(res::IDS_CONFIG_NOT_SENT, {JoinLines(lines)}));
    return false;
  }
  for (const usb::ConfigProblem& problem : problems) {
    lines.push_back(ProblemLine(problem));
  }
  if (!lines.empty() &&
      AskYesNo(res::LoadString(res::IDS_UNUSABLE_ADDRESS_QUESTION, {JoinLines(lines)}), kt4::ui::kAppTitle,
               res::LoadString(res::IDS_YES), res::LoadString(res::IDS_NO)) != kt4::ui::IDYES) {
    return false;
  }
  return true;
}

// What the converter holds after a write, as far as the dialog can tell: what was written, and nothing
// known of a setting that may hold part of its line.
void CWLan::NoteWritten(const usb::WriteResult& result) {
  NoteConverterHolds(
      m_selection, [&](usb::Setting setting) { return result.Of(setting) == usb::SettingOutcome::kWritten; });
  for (usb::Setting setting : usb::kSettings) {
    switch (result.Of(setting)) {
      case usb::SettingOutcome::kWritten:
        CopySetting(m_knownHeld, m_selection, setting);
        break;
      case usb::SettingOutcome::kUnconfirmed:
        CopySetting(m_knownHeld, usb::ConfigSelection{}, setting);  // it may hold part of it
        break;
      case usb::SettingOutcome::kNotPart:
      case usb::SettingOutcome::kRefused:
      case usb::SettingOutcome::kNotSent:
        break;
    }
  }
}

// The write's end on screen: its message, what became of each setting, and the link's state after it.
void CWLan::EndWrite(const usb::WriteResult& result) {
  m_link.nLinkError = 0;
  switch (result.stop) {
    case usb::ExchangeStop::kNone:
      MessageBox(res::LoadString(res::IDS_CONFIG_SAVED));
      break;
    case usb::ExchangeStop::kStopped:
      break;
    case usb::ExchangeStop::kRefused:
      // The converter's own line, then what it holds now; a refusal that did not end at the prompt
      // leaves the console where the dialog cannot follow it.
      m_link.nLinkError = 2;
      MessageBox(result.refusal);
      if (m_link.console != ConsoleState::kCommandPrompt) {
        ShowConnectionError();
      }
      ShowWriteOutcome(result);
      break;
    case usb::ExchangeStop::kUnconfirmed:
      // A console that then answered no empty line either is gone as far as the dialog can tell.
      if (m_link.console != ConsoleState::kCommandPrompt) {
        ShowConnectionError();
      }
      ShowWriteOutcome(result);
      break;
    case usb::ExchangeStop::kLoggedOut:
      m_link.nLinkError = 1;
      ShowWriteOutcome(result);
      break;
    case usb::ExchangeStop::kNoPrompt:
      ShowConnectionError();
      ShowWriteOutcome(result);
      break;
    case usb::ExchangeStop::kLinkFailure:
      Disconnected(false);
      ShowLinkFailure(result.failure);
      ShowWriteOutcome(result);
      break;
  }
  // Still logged in only where the console's last confirmed prompt says so.
  m_state = m_link.hDevice != 0 && m_link.console == ConsoleState::kCommandPrompt ? State::kConnected
                                                                                  : State::kDisconnected;
  if (m_state == State::kDisconnected) {
    if (m_link.nLinkError == 0) {
      m_link.nLinkError = 1;
    }
    // A console that may still be logged in is not left so behind a closed port.
    if (m_link.hDevice != 0) {
      usb::ConsoleExchange(m_link, Hooks()).LogoutBeforeClosing();
      FlushLog();
    }
    Disconnected(false);
  }
}

void CWLan::OnSaveConfig() {
  UpdateData(true);
  if (!CheckBeforeWrite()) {
    return;
  }
  // The change is in the journal before its first line leaves: what the converter held as far as the
  // dialog knows, and what is sent. The console gives no MAC address.
  ChangeRecord record;
  if (!record.Begin(*this, kt4::journal::UsbEntry(kt4::journal::Program::kWindow, m_link.strDevicePath,
                                                  std::nullopt, kt4::journal::UsbSettingsAsRead(m_knownHeld),
                                                  kt4::journal::UsbSettingsAsWritten(m_selection)))) {
    return;  // "Nie": nothing is sent
  }
  m_state = State::kWorking;
  UpdateControls();
  if (!RunWorker(m_pSaveConfigThread, [this] { SaveConfigThreadProc(); })) {
    // No worker, so no line left: every setting of the write was not sent.
    usb::WriteResult none;
    for (usb::Setting setting : usb::kSettings) {
      none.settings[static_cast<std::size_t>(setting)] =
          IsAddress(setting) && m_selection.dhcp == usb::kDhcpOn ? usb::SettingOutcome::kNotPart
                                                                 : usb::SettingOutcome::kNotSent;
    }
    record.Finish(kt4::journal::UsbResultOf(none));
    m_state = State::kConnected;
    UpdateControls();
    return;
  }
  const usb::WriteResult& result = m_writeResult;
  record.Finish(kt4::journal::UsbResultOf(result));
  NoteWritten(result);
  EndWrite(result);
  UpdateControls();
}

void CWLan::SaveConfigThreadProc() {
  m_writeResult = usb::ConsoleExchange(m_link, Hooks()).WriteConfiguration(m_selection);
  EndProgress();
}

void CWLan::ShowWriteOutcome(const usb::WriteResult& result) {
  std::vector<std::string> lines;
  for (usb::Setting setting : usb::kSettings) {
    const std::optional<res::SettingWritten> outcome = usb::WrittenAs(result, setting);
    if (!outcome) {
      continue;  // not part of the write
    }
    lines.push_back(res::WriteOutcomeLine(*outcome, SettingLabel(setting), res::Wording::kWindow));
  }
  std::string message = res::LoadString(res::IDS_WRITE_INCOMPLETE, {JoinLines(lines)});
  if (result.stop == usb::ExchangeStop::kLoggedOut) {
    message += "\n\n" + res::LoadString(res::IDS_CONSOLE_LOGGED_OUT);
  }
  if (result.failure.half_typed_line) {
    message += "\n\n" + res::LoadString(res::IDS_HALF_TYPED_LINE);
  }
  if (result.AnyHeld()) {
    message += "\n\n" + res::WriteHeldAdvice(res::Wording::kWindow);
  }
  MessageBox(message);
}

void CWLan::OnSelchangeDhcp() {
  UpdateControls();
}

// ---------------------------------------------------------------------------------------------------------
// The configuration file

std::string CWLan::FileFailureMessage(const usb::FileResult& result) {
  std::string message = res::LoadString(res::IDS_FILE_OPEN_FAILED) + ": " + std::to_string(result.cause);
  switch (result.old_contents) {
    case usb::OldContents::kKept:
      break;
    case usb::OldContents::kRestored:
      message += "\n" + res::LoadString(res::IDS_FILE_RESTORED);
      break;
    case usb::OldContents::kNotRestored:
      message += "\n" + res::LoadString(res::IDS_FILE_NOT_RESTORED);
      break;
  }
  return message;
}

void CWLan::OnSaveToFile() {
  UpdateData(true);
  usb::ConfigValues values;
  values.ip = m_ipAddress.GetText();
  values.submask = m_ipMask.GetText();
  values.gateway = m_ipGateway.GetText();
  values.dhcp = m_cbDhcp.GetText();
  values.speed = m_cbSpeed.GetText();
  values.profile = usb::GetProfileDisplayName(m_cbProfile.GetCurSel());
  // Fields left empty (a read that missed settings) would put empty values over a good file: only when
  // the user says so.
  const std::string* texts[] = {&values.ip,   &values.submask, &values.gateway,
                                &values.dhcp, &values.speed,   &values.profile};
  std::vector<std::string> empty;
  for (usb::Setting setting : usb::kSettings) {
    if (texts[static_cast<std::size_t>(setting)]->empty()) {
      empty.push_back(SettingLabel(setting));
    }
  }
  if (!empty.empty() &&
      AskYesNo(res::LoadString(res::IDS_SAVE_EMPTY_QUESTION, {JoinLines(empty)}), kt4::ui::kAppTitle,
               res::LoadString(res::IDS_YES), res::LoadString(res::IDS_NO)) != kt4::ui::IDYES) {
    return;
  }
  std::optional<std::string> path = GetSaveFileName(kDefaultFileName, "", true);
  if (!path) {
    return;
  }
  usb::FileResult saved = usb::WriteConfigFile(*path, usb::FormatConfigFile(values));
  if (!saved.ok()) {
    MessageBox(FileFailureMessage(saved));
  }
}

void CWLan::OnLoadFromFile() {
  std::optional<std::string> path = GetOpenFileName("", kt4::Tr(kOpenFilter));
  if (!path) {
    return;
  }
  std::string bytes;
  if (usb::FileResult read = usb::ReadConfigFile(*path, &bytes); !read.ok()) {
    MessageBox(FileFailureMessage(read));
    return;
  }
  const usb::ConfigFileLines file = usb::ReadConfigFileLines(bytes);
  const usb::LoadedConfig loaded = usb::SelectionFromFile(file);
  ShowLoaded(loaded.selection, &file);
  std::vector<std::string> lines;
  for (const usb::ConfigProblem& problem : loaded.problems) {
    if (!usb::IsRefusal(problem)) {
      continue;  // an address that cannot work is asked about when the configuration is written
    }
    lines.push_back(file[static_cast<std::size_t>(problem.setting)]
                        ? ProblemLine(problem)
                        : res::LoadString(res::IDS_PROBLEM_MISSING_IN_FILE, {SettingLabel(problem.setting)}));
  }
  if (!lines.empty()) {
    MessageBox(res::LoadString(res::IDS_FILE_CONFIG_INCOMPLETE, {JoinLines(lines)}));
  }
  UpdateData(false);
}

void CWLan::ShowLoaded(const usb::ConfigSelection& selection, const usb::ConfigFileLines* file) {
  // An address that is not exactly one is never shown as a guess: its field stays empty.
  m_ipAddress.SetText(selection.ip);
  m_ipMask.SetText(selection.submask);
  m_ipGateway.SetText(selection.gateway);
  // A text that matches no entry is shown with no entry selected, so that nothing the user cannot see is
  // ever sent.
  auto show = [&](ComboBox& combo, int entry, usb::Setting setting) {
    combo.SetCurSel(entry);
    if (entry < 0 && file != nullptr) {
      combo.SetText((*file)[static_cast<std::size_t>(setting)].value_or(""));
    }
  };
  show(m_cbDhcp, selection.dhcp, usb::Setting::kDhcp);
  UpdateControls();
  show(m_cbSpeed, selection.ethernet_speed, usb::Setting::kEthernetSpeed);
  show(m_cbProfile, selection.profile, usb::Setting::kProfile);
}

void CWLan::OnLoadBeforeWrite() {
  namespace journal = kt4::journal;
  const std::optional<std::string> path = journal::DefaultPath();
  journal::History history;
  if (path && !m_adapterPath.empty()) {
    journal::Filter filter;
    filter.port = m_adapterPath;
    history = journal::ReadHistory(*path, filter);
  }
  // Damaged lines (a write cut short) were skipped and the rest read: said after whatever else the item
  // tells, or alone when the configuration is loaded.
  std::string skipped;
  if (history.damaged_lines > 0) {
    std::vector<std::string> held;  // the older file first, as read
    for (const journal::Damage& damage : history.damage) {
      if (std::find(held.begin(), held.end(), damage.path) == held.end()) {
        held.push_back(damage.path);
      }
    }
    std::string files;
    for (const std::string& file : held) {
      files += (files.empty() ? "" : ", ") + file;
    }
    skipped = res::LoadString(res::IDS_JOURNAL_LINES_SKIPPED, {files, std::to_string(history.damaged_lines)});
  }
  auto tell = [&](std::string text) {
    if (!skipped.empty()) {
      text += (text.empty() ? "" : "\n\n") + skipped;
    }
    if (!text.empty()) {
      MessageBox(text);
    }
  };
  const journal::Change* change = journal::NewestUsbChange(history.changes, m_adapterPath);
  if (change == nullptr) {
    if (history.error) {
      tell(res::LoadString(res::IDS_JOURNAL_UNREADABLE,
                           {history.error->path, JournalErrorReason(*history.error)}));
    } else {
      tell(res::LoadString(res::IDS_NO_WRITE_RECORDED, {m_adapterPath}));
    }
    return;
  }
  const auto& write = std::get<journal::UsbWrite>(change->entry.write);
  const std::optional<usb::ConfigSelection> selection =
      write.before ? journal::SelectionOf(*write.before) : std::nullopt;
  if (!selection) {
    tell(res::LoadString(res::IDS_BEFORE_WRITE_UNKNOWN,
                         {m_adapterPath, journal::FormatTime(change->entry.time)}));
    return;
  }
  ShowLoaded(*selection, nullptr);
  UpdateData(false);
  tell("");
}
