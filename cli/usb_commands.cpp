// The USB commands: the USB dialog's exchanges with the converter's command line, run on the calling
// thread, with the link's messages on standard error.
#include <algorithm>
#include <cstring>

#include "addp/addp.h"
#include "cli/common.h"
#include "cli/kt4ctl.h"
#include "cli/password.h"
#include "cli/usb_values.h"
#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/serial/adapter_list.h"
#include "res/resource.h"
#include "res/resources.h"
#include "usb/config.h"
#include "usb/config_exchange.h"
#include "usb/config_file.h"
#include "usb/usb_link.h"

namespace kt4::cli {

namespace {

constexpr const char* kUsbHelp =
    R"(Usage: kt4ctl usb list [--json | --csv]
       kt4ctl usb show [--json | --csv] CONNECTION
       kt4ctl usb set [--ip ADDR] [--mask MASK] [--gateway ADDR] [--dhcp on|off]
                      [--ethernet-speed auto|10|100] [--profile NAME] CONNECTION
       kt4ctl usb info [device|ethernet|network|uptime|permissions] [--json | --csv] CONNECTION
       kt4ctl usb save FILE CONNECTION
       kt4ctl usb load FILE CONNECTION

Works the converter's command line through its USB cable, as the window's USB dialog does:
  list   the USB adapters of KT4 converters (vendor 0403, product 6009)
  show   reads the six settings: IP address, subnet mask, gateway, DHCP, Ethernet speed and
         serial port profile
  set    reads them, changes those given and writes them back (the converter applies them
         when it restarts); addresses are written only with DHCP off
  info   runs one information query (default device) and prints its lines
  save   reads the settings into FILE, in the dialog's file format
  load   writes the settings of FILE (as saved by the dialog or by save) to the converter
After each command the console is logged out.

CONNECTION:
  --port PORT           the adapter: its device path (/dev/ttyUSB0, a /dev/serial/by-id/ link),
                        its COM number, or its entry as usb list shows it; needed only when
                        several adapters are plugged in
  --user NAME           the console's user name (required; at most 16 characters)
  --password-file FILE  the console's password, first line (- reads standard input); else
                        KT4_PASSWORD, else it is asked for at the terminal
  --speed BITS          the adapter's speed in bit/s (default 9600)
  --format FORMAT       8N1 (default), 8N2, 8E1 or 8O1
  --verbose             show the console's lines on standard error (never the password)

Profiles: console_management, ia, modem_emulation, realport, tcp_sockets, tunneling,
udp_sockets, custom, local_config, ppp (or the names the dialog shows, e.g. "TCP Sockets").

Exit status: 0 done; 1 refused by the converter (a wrong user name or password, or a setting it
refused); 2 no adapter, no answer or a link failure; 64 usage; 66 FILE cannot be read; 73 FILE
cannot be written.
)";

const OptionSpec kConnectionOptions[] = {{"--port", true},  {"--user", true},   {"--password-file", true},
                                         {"--speed", true}, {"--format", true}, {"--verbose", false}};

// The information queries by the names the command takes, in the order of usb::kInfoQueries.
constexpr const char* kInfoNames[] = {"device", "ethernet", "network", "uptime", "permissions"};

std::string Text(int string_id) {
  return res::LoadString(string_id);
}

// The USB dialog as kt4ctl plays it: the device list is the adapter chosen on the command line, message
// boxes become lines on standard error, and the controls are nobody's.
class CliLinkView final : public UsbLinkView {
 public:
  CliLinkView(std::ostream& err, bool verbose) : err_(err), verbose_(verbose) {}

  void Choose(std::vector<std::string> entries, std::string chosen) {
    entries_ = std::move(entries);
    chosen_ = std::move(chosen);
  }
  bool Shown(int string_id) const {
    return std::find(messages_.begin(), messages_.end(), Text(string_id)) != messages_.end();
  }

  void MessageBox(const std::string& text) override {
    messages_.push_back(text);
    // Success needs no word: the command's own output says what was done.
    if (text != Text(res::IDS_CONNECTED) && text != Text(res::IDS_CONFIG_READ)) {
      err_ << "kt4ctl: " << Printable(text) << '\n' << std::flush;
    }
  }
  void AddLogLine(const std::string& text) override {
    if (!verbose_) {
      return;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find_first_of("\r\n", start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) {
        err_ << "kt4ctl: console: " << Printable(line) << '\n';
      }
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
  }
  void SetDeviceList(const std::vector<std::string>& entries) override { entries_ = entries; }
  std::string DeviceListText() override { return chosen_; }
  int DeviceListCount() override { return static_cast<int>(entries_.size()); }
  std::string DeviceListEntry(int index) override {
    return index >= 0 && index < DeviceListCount() ? entries_[static_cast<std::size_t>(index)] : "";
  }
  void SetStatusText(int) override {}
  void EnableConnectionControls(bool) override {}
  void EnableConfigControls(bool) override {}
  void EnableButton(int, bool) override {}
  void EnableMenuItem(int, bool) override {}
  void ShowDialogControls(bool) override {}
  void EndProgress() override {}
  void ClearLog() override {}

 private:
  std::ostream& err_;
  bool verbose_;
  std::vector<std::string> entries_;
  std::string chosen_;
  std::vector<std::string> messages_;
};

struct Connection {
  std::optional<std::string> port;
  std::string user;
  std::optional<std::string> password_file;
  unsigned baud_rate = usb::kBaudRates[usb::kInitialBaudIndex];
  const usb::FormatChoice* format = usb::FindFormat(usb::kInitialFormat);
  bool verbose = false;
};

std::size_t Characters(std::string_view text) {
  return DisplayWidth(text);
}

// The connection options. nullopt after a usage error.
std::optional<Connection> ConnectionOf(const ParsedArgs& parsed, std::ostream& err,
                                       const std::string& command) {
  Connection connection;
  connection.port = parsed.Value("--port");
  connection.password_file = parsed.Value("--password-file");
  connection.verbose = parsed.Has("--verbose");
  std::optional<std::string> user = parsed.Value("--user");
  if (!user || user->empty()) {
    UsageError(err, command, "--user NAME is needed to log in to the console");
    return std::nullopt;
  }
  if (Characters(*user) > kUsbMaxLoginChars) {
    UsageError(err, command, "--user: at most 16 characters");
    return std::nullopt;
  }
  connection.user = *user;
  if (std::optional<std::string> speed = parsed.Value("--speed")) {
    std::string digits = speed->substr(0, speed->find(' '));  // "9600" or "9600 bit/s"
    auto rate = std::find_if(usb::kBaudRates.begin(), usb::kBaudRates.end(),
                             [&](unsigned r) { return std::to_string(r) == digits; });
    if (rate == usb::kBaudRates.end()) {
      UsageError(err, command,
                 "--speed: one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
      return std::nullopt;
    }
    connection.baud_rate = *rate;
  }
  if (std::optional<std::string> format = parsed.Value("--format")) {
    std::string upper = *format;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    connection.format = usb::FindFormat(upper);
    if (connection.format == nullptr) {
      UsageError(err, command, "--format: 8N1, 8N2, 8E1 or 8O1");
      return std::nullopt;
    }
  }
  return connection;
}

// The COM number at the end of a device-list entry ("KT4 USB, COM 3"), or nullopt.
std::optional<long> EntryComNumber(const std::string& entry) {
  std::size_t at = entry.rfind(", COM ");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return ParseInteger(std::string_view(entry).substr(at + 6), -1, 0x7fffffff);
}

// The device list's entry for --port, or the only adapter. Sets *status on failure (message on `err`).
std::optional<std::string> ChooseAdapter(const std::vector<std::string>& entries,
                                         const std::optional<std::string>& port, std::ostream& err,
                                         const std::string& command, int* status) {
  if (!port) {
    if (entries.size() == 1) {
      return entries[0];
    }
    std::string list;
    for (const std::string& entry : entries) {
      list += "\n  " + Printable(entry);
    }
    *status = UsageError(err, command, "several adapters are plugged in; choose one with --port:" + list);
    return std::nullopt;
  }
  if (std::find(entries.begin(), entries.end(), *port) != entries.end()) {
    return *port;
  }
  std::optional<long> number = ParseInteger(*port, 0, 0x7fffffff);
  if (!number) {
    number = serial::ComPortNumber(*port);
  }
  std::vector<std::string> matching;
  for (const std::string& entry : entries) {
    if (EntryComNumber(entry) == number) {
      matching.push_back(entry);
    }
  }
  if (matching.size() == 1) {
    return matching[0];
  }
  if (matching.empty()) {
    err << "kt4ctl: no KT4 adapter at " << Printable(*port) << " (kt4ctl usb list shows them)\n";
    *status = kExitNoReply;
    return std::nullopt;
  }
  *status =
      UsageError(err, command, "several adapters have the number of " + *port + "; give the whole entry");
  return std::nullopt;
}

// Lists the adapters into the link state. Empty after a message when there are none or the adapter
// library failed.
std::vector<std::string> ListAdapters(CliLinkView& view, std::ostream& err) {
  g_nLinkError = 0;
  std::vector<std::string> entries = UsbListDevices();
  if (g_ftStatus != FT_OK) {
    ShowConnectionError(view);
    return {};
  }
  if (entries.empty()) {
    err << "kt4ctl: " << Text(res::IDS_NO_DEVICES)
        << " (is the converter plugged in? The udev rule 60-kt4config.rules makes its port usable)\n";
  }
  return entries;
}

// Logs out (the console is left at its login) and closes the link.
void Finish(CliLinkView& view, std::ostream& err) {
  if (g_hDevice != 0 && g_nLinkError != 1) {
    UsbDisconnect(view);
    if (g_hDevice != 0) {
      err << "kt4ctl: warning: the console did not confirm the logout\n";
    }
  }
  UsbCloseLink();
  std::fill(g_strPassword.begin(), g_strPassword.end(), '\0');
  g_strPassword.clear();
}

// A logged-in link to the chosen adapter, as the dialog's "Połącz" makes it. kExitOk, or the status.
int Connect(CliLinkView& view, const Connection& connection, std::ostream& err, const std::string& command) {
  PasswordSource source;
  source.file = connection.password_file;
  source.prompt = "Console password: ";
  int status = kExitOk;
  std::optional<std::string> password = ReadPassword(source, err, &status);
  if (!password) {
    return status;
  }
  if (password->empty()) {
    return UsageError(err, command, Text(res::IDS_EMPTY_LOGIN));
  }
  if (Characters(*password) > kUsbMaxLoginChars) {
    return UsageError(err, command, "the console's password has at most 16 characters");
  }
  std::vector<std::string> entries = ListAdapters(view, err);
  if (entries.empty()) {
    return kExitNoReply;
  }
  std::optional<std::string> chosen = ChooseAdapter(entries, connection.port, err, command, &status);
  if (!chosen) {
    return status;
  }
  view.Choose(entries, *chosen);
  g_nRxSize = kUsbRxBufferSize;  // as the dialog sets it when it is made
  g_nBaudRate = connection.baud_rate;
  g_nDataBits = FT_BITS_8;
  g_nStopBits = connection.format->stop_bits;
  g_nParity = connection.format->parity;
  g_strUser = connection.user;
  g_strPassword = *password;
  std::fill(password->begin(), password->end(), '\0');
  ConnectThreadProc(view);
  if (g_nLinkError == 0) {
    return kExitOk;
  }
  UsbCloseLink();
  return view.Shown(res::IDS_BAD_LOGIN) ? kExitRefused : kExitNoReply;
}

// The dialog's configuration read: network, pause, Ethernet, pause, profile, into the selection a
// fresh dialog shows. False after a link failure (link closed, message 9).
bool ReadConfiguration(CliLinkView& view, usb::ConfigSelection* selection) {
  if (g_nLinkError == 2) {
    g_nLinkError = 0;
  }
  std::string reply;
  if (usb::UsbReadConfigStep(usb::kShowNetwork, &reply)) {
    selection->ip = AddressFieldText(Cp1250ToUtf8(usb::ExtractNetworkField(reply, "ipaddress")));
    selection->submask = AddressFieldText(Cp1250ToUtf8(usb::ExtractNetworkField(reply, "submask")));
    selection->gateway = AddressFieldText(Cp1250ToUtf8(usb::ExtractNetworkField(reply, "gateway")));
    if (std::optional<int> entry = usb::DhcpEntryForValue(usb::ExtractNetworkField(reply, "dhcp"))) {
      selection->dhcp = *entry;
    }
  }
  clock::Sleep(usb::kReadStepPause);
  if (usb::UsbReadConfigStep(usb::kShowEthernet, &reply)) {
    if (std::optional<int> entry = usb::ParseEthernetSpeed(reply)) {
      selection->ethernet_speed = *entry;
    }
  }
  clock::Sleep(usb::kReadStepPause);
  if (usb::UsbReadConfigStep(usb::kShowProfile, &reply)) {
    if (std::optional<int> profile = usb::ParseSerialProfile(reply)) {
      selection->profile = *profile;
    }
  }
  if (g_nLinkError == 1) {
    UsbCloseLink();
    ShowConnectionError(view);
    return false;
  }
  return true;
}

// The dialog's write of a selection. The exit status: refused (the converter's line is on standard
// error already) or a link failure.
int WriteConfiguration(CliLinkView& view, const usb::ConfigSelection& selection, std::ostream& out) {
  usb::UsbWriteConfig(view, selection);
  if (g_nLinkError == 1) {
    UsbCloseLink();
    ShowConnectionError(view);
    return kExitNoReply;
  }
  if (g_nLinkError == 2) {
    return kExitRefused;
  }
  out << Text(res::IDS_CONFIG_SAVED) << '\n';
  return kExitOk;
}

const std::vector<Column>& SettingsColumns() {
  static const std::vector<Column> columns = {
      {"ip", "IP address"}, {"submask", "Subnet mask"},  {"gateway", "Gateway"},
      {"dhcp", "DHCP"},     {"speed", "Ethernet speed"}, {"profile", "Serial port profile"}};
  return columns;
}

// The parse shared by the subcommands; `extra` are the subcommand's own options.
std::optional<ParsedArgs> ParseUsbArgs(const Args& args, std::vector<OptionSpec> extra, std::ostream& err,
                                       const std::string& command) {
  std::vector<OptionSpec> options(std::begin(kConnectionOptions), std::end(kConnectionOptions));
  options.insert(options.end(), extra.begin(), extra.end());
  std::string error;
  std::optional<ParsedArgs> parsed = ParseArgs(args, options, &error);
  if (!parsed) {
    UsageError(err, command, error);
  }
  return parsed;
}

int UsbList(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb list";
  std::string error;
  static const OptionSpec options[] = {{"--json", false}, {"--csv", false}};
  std::optional<ParsedArgs> parsed = ParseArgs(args, options, &error);
  if (!parsed) {
    return UsageError(err, command, error);
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, "unexpected argument " + parsed->positional()[0]);
  }
  CliLinkView view(err, false);
  std::vector<std::string> entries = ListAdapters(view, err);
  RowWriter writer(out, *format, {{"adapter", "ADAPTER"}, {"description", "DESCRIPTION"}, {"com", "COM"}});
  for (const std::string& entry : entries) {
    std::optional<long> number = EntryComNumber(entry);
    std::string description = entry.substr(0, entry.rfind(", COM "));
    writer.Add({Cell::Text(entry), Cell::Text(description), number ? Cell::Number(*number) : Cell::Null()});
  }
  writer.Finish();
  return entries.empty() ? kExitNoReply : kExitOk;
}

// Runs `body` on a logged-in link and logs out afterwards.
template <typename Body>
int WithConnection(const ParsedArgs& parsed, std::ostream& err, const std::string& command, Body body) {
  std::optional<Connection> connection = ConnectionOf(parsed, err, command);
  if (!connection) {
    return kExitUsage;
  }
  CliLinkView view(err, connection->verbose);
  int status = Connect(view, *connection, err, command);
  if (status == kExitOk) {
    status = body(view);
  }
  Finish(view, err);
  return status;
}

int UsbShow(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb show";
  std::optional<ParsedArgs> parsed = ParseUsbArgs(args, {{"--json", false}, {"--csv", false}}, err, command);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, "unexpected argument " + parsed->positional()[0]);
  }
  return WithConnection(*parsed, err, command, [&](CliLinkView& view) {
    usb::ConfigSelection selection = InitialSelection();
    if (!ReadConfiguration(view, &selection)) {
      return kExitNoReply;
    }
    std::vector<Cell> row;
    for (const std::string& value : ShownValues(selection)) {
      row.push_back(Cell::Text(value));
    }
    WriteRecord(out, *format, SettingsColumns(), row);
    return kExitOk;
  });
}

int UsbSet(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb set";
  std::optional<ParsedArgs> parsed = ParseUsbArgs(args,
                                                  {{"--ip", true},
                                                   {"--mask", true},
                                                   {"--gateway", true},
                                                   {"--dhcp", true},
                                                   {"--ethernet-speed", true},
                                                   {"--profile", true}},
                                                  err, command);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, "unexpected argument " + parsed->positional()[0]);
  }
  // The values given, checked before anything is sent.
  std::optional<std::string> addresses[3];
  const char* address_options[] = {"--ip", "--mask", "--gateway"};
  bool any_address = false;
  for (int i = 0; i < 3; ++i) {
    if (std::optional<std::string> text = parsed->Value(address_options[i])) {
      std::optional<std::uint32_t> address = ParseIpv4Address(*text);
      if (!address) {
        return UsageError(err, command, std::string(address_options[i]) + ": not an IPv4 address: " + *text);
      }
      addresses[i] = AddpFormatIpv4(*address);
      any_address = true;
    }
  }
  std::optional<int> dhcp, speed, profile;
  if (std::optional<std::string> text = parsed->Value("--dhcp")) {
    if (!(dhcp = ParseDhcpChoice(*text))) {
      return UsageError(err, command, "--dhcp: on or off");
    }
  }
  if (std::optional<std::string> text = parsed->Value("--ethernet-speed")) {
    if (!(speed = ParseEthernetSpeedChoice(*text))) {
      return UsageError(err, command, "--ethernet-speed: auto, 10 or 100");
    }
  }
  if (std::optional<std::string> text = parsed->Value("--profile")) {
    if (!(profile = ParseProfileChoice(*text))) {
      return UsageError(err, command, "--profile: not a serial port profile: " + *text);
    }
  }
  if (!any_address && !dhcp && !speed && !profile) {
    return UsageError(err, command, "give at least one setting to change");
  }
  const char* kAddressesNeedDhcpOff =
      "addresses are written only with DHCP off: add --dhcp off (the converter's DHCP is on or unknown)";
  if (any_address && dhcp && *dhcp != usb::kDhcpOff) {
    return UsageError(err, command, kAddressesNeedDhcpOff);
  }
  return WithConnection(*parsed, err, command, [&](CliLinkView& view) {
    usb::ConfigSelection selection = InitialSelection();
    if (!ReadConfiguration(view, &selection)) {
      return kExitNoReply;
    }
    std::string* fields[] = {&selection.ip, &selection.submask, &selection.gateway};
    for (int i = 0; i < 3; ++i) {
      if (addresses[i]) {
        *fields[i] = *addresses[i];
      }
    }
    selection.dhcp = dhcp.value_or(selection.dhcp);
    selection.ethernet_speed = speed.value_or(selection.ethernet_speed);
    selection.profile = profile.value_or(selection.profile);
    if (any_address && selection.dhcp != usb::kDhcpOff) {
      // The write would leave the addresses out and still report success.
      return UsageError(err, command, kAddressesNeedDhcpOff);
    }
    return WriteConfiguration(view, selection, out);
  });
}

int UsbInfo(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb info";
  std::optional<ParsedArgs> parsed = ParseUsbArgs(args, {{"--json", false}, {"--csv", false}}, err, command);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  if (parsed->positional().size() > 1) {
    return UsageError(err, command, "give one query");
  }
  std::size_t query = 0;
  if (!parsed->positional().empty()) {
    const std::string& name = parsed->positional()[0];
    auto found = std::find_if(std::begin(kInfoNames), std::end(kInfoNames),
                              [&](const char* n) { return EqualsIgnoringCase(name, n); });
    if (found == std::end(kInfoNames)) {
      return UsageError(err, command, "the query is device, ethernet, network, uptime or permissions");
    }
    query = static_cast<std::size_t>(found - std::begin(kInfoNames));
  }
  return WithConnection(*parsed, err, command, [&](CliLinkView& view) {
    usb::InfoLink link;
    link.handle = g_hDevice;
    std::vector<std::string> lines;
    if (!usb::UsbRunInfoQuery(link, usb::kInfoQueries[query], &lines)) {
      // As the dialog: a failed query, or "Error" in its reply, drops the link.
      g_nLinkError = 1;
      UsbCloseLink();
      ShowConnectionError(view);
      return kExitNoReply;
    }
    RowWriter writer(out, *format, {{"line", "LINE"}});
    for (const std::string& listed : lines) {
      // The dialog's list puts one space before each line.
      std::string line = listed.starts_with(' ') ? listed.substr(1) : listed;
      if (*format == OutputFormat::kTable) {
        out << Printable(line) << '\n';  // a person reads the lines themselves, without a heading
      } else {
        writer.Add({Cell::Text(line)});
      }
    }
    writer.Finish();
    return kExitOk;
  });
}

int UsbSave(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb save";
  std::optional<ParsedArgs> parsed = ParseUsbArgs(args, {}, err, command);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  if (parsed->positional().size() != 1) {
    return UsageError(err, command, "give one FILE");
  }
  const std::string path = parsed->positional()[0];
  return WithConnection(*parsed, err, command, [&](CliLinkView& view) {
    usb::ConfigSelection selection = InitialSelection();
    if (!ReadConfiguration(view, &selection)) {
      return kExitNoReply;
    }
    int cause = usb::WriteConfigFile(path, usb::FormatConfigFile(FileValues(selection)));
    if (cause != usb::kCauseOk) {
      err << "kt4ctl: " << usb::FileFailureMessage(cause) << " (" << Printable(path) << ")\n";
      return kExitCantCreate;
    }
    return kExitOk;
  });
}

int UsbLoad(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb load";
  std::optional<ParsedArgs> parsed = ParseUsbArgs(args, {}, err, command);
  if (!parsed) {
    return kExitUsage;
  }
  if (parsed->Has("--help")) {
    out << kUsbHelp;
    return kExitOk;
  }
  if (parsed->positional().size() != 1) {
    return UsageError(err, command, "give one FILE");
  }
  const std::string path = parsed->positional()[0];
  std::string bytes;
  if (int cause = usb::ReadConfigFile(path, &bytes); cause != usb::kCauseOk) {
    err << "kt4ctl: " << usb::FileFailureMessage(cause) << " (" << Printable(path) << ")\n";
    return kExitNoInput;
  }
  usb::ConfigSelection selection = SelectionFromFile(usb::ParseConfigFile(bytes));
  return WithConnection(*parsed, err, command,
                        [&](CliLinkView& view) { return WriteConfiguration(view, selection, out); });
}

}  // namespace

int Usb(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsbHelp;
    return kExitUsage;
  }
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "--help" || sub == "-h") {
    out << kUsbHelp;
    return kExitOk;
  }
  using Command = int (*)(const Args&, std::ostream&, std::ostream&);
  static const std::pair<const char*, Command> kCommands[] = {{"list", UsbList}, {"show", UsbShow},
                                                              {"set", UsbSet},   {"info", UsbInfo},
                                                              {"save", UsbSave}, {"load", UsbLoad}};
  for (const auto& [name, run] : kCommands) {
    if (sub == name) {
      return run(rest, out, err);
    }
  }
  return UsageError(err, "usb", "unknown subcommand " + sub);
}

}  // namespace kt4::cli
