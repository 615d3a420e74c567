// The network commands: search, info, set, reboot and apply, on the discovery client as the window's
// dialogs use it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>

#include "addp/addp.h"
#include "cli/apply_file.h"
#include "cli/common.h"
#include "cli/kt4ctl.h"
#include "cli/password.h"
#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/base/stop_signals.h"
#include "platform/base/window_registry.h"
#include "platform/net/udp.h"

namespace kt4::cli {

namespace {

using namespace std::chrono_literals;
using Mac = std::array<std::uint8_t, 6>;

constexpr double kDefaultWaitSeconds = 3;
constexpr double kMaxWaitSeconds = 3600;
// The search's records are taken from the client at this pace while the wait runs.
constexpr auto kSearchSlice = 50ms;
// After an accepted reboot, as the restart dialog follows the converter: one query, then at most this
// many polls, each after the pause.
constexpr int kRebootPolls = 40;
constexpr auto kRebootPollPause = 500ms;
// The protocol's one-byte length field.
constexpr std::size_t kMaxPasswordBytes = 255;
// An address list of a whole site is a few kilobytes; this is not one.
constexpr std::size_t kMaxApplyFileBytes = 4 * 1024 * 1024;
constexpr Mac kEveryConverter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

const OptionSpec kInterfaceOption{"--interface", true, true};
const OptionSpec kJsonOption{"--json", false};
const OptionSpec kCsvOption{"--csv", false};
const OptionSpec kPasswordFileOption{"--password-file", true};
const OptionSpec kForceOption{"--force", false};

constexpr const char* kSearchHelp =
    R"(Usage: kt4ctl search [--interface ADDR]... [--wait SECONDS] [--expect N] [--json | --csv]

Sends one discovery request and lists every reply that comes back within the wait: IP address,
MAC address, name, model, firmware, DHCP and the local interface the reply came on. A converter
that answers on two interfaces is listed once for each. Two converters that report the same IP
address are named on standard error.

  --interface ADDR   search on the local interface with this IPv4 address; repeatable
                     (default: KT4_ADDP_INTERFACES, else every interface that is up)
  --wait SECONDS     how long replies are collected (default 3)
  --expect N         stop as soon as N converters have answered; fewer within the wait is
                     a failure (exit status 2)
  --json             one JSON object per converter and line, printed as it answers
  --csv              CSV with a header line, rows printed as they answer

KT4_ADDP_INTERFACES, when set, must name at least one IPv4 address of this computer; its other
entries are named on standard error and skipped. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the
search early: the converters heard so far are printed, and the exit status is the shell's for
the signal (128 + its number: 130, 143, 129).

Exit status: 0 converters answered, 2 none did (or fewer than --expect), 64 usage; 128 + the
signal's number when a signal stopped the search.
)";

constexpr const char* kInfoHelp =
    R"(Usage: kt4ctl info MAC [--interface ADDR]... [--json | --csv]

Asks one converter for its network details (one discovery request for its MAC address, up to
7.5 s for the reply). MAC is written 00:40:9d:01:02:03 or 00-40-9D-01-02-03.

Exit status: 0 answered, 2 no reply, 64 usage.
)";

constexpr const char* kSetHelp =
    R"(Usage: kt4ctl set MAC --dhcp [--interface ADDR]... [--password-file FILE]
       kt4ctl set MAC --ip ADDR --mask MASK [--gateway ADDR] [--force] [--interface ADDR]...
                  [--password-file FILE]

Switches the converter to DHCP, or gives it a static address, subnet mask and gateway (0.0.0.0
when none is given). The converter applies the change when it restarts (kt4ctl reboot).

Addresses with which the converter could not be reached are refused before anything is asked or
sent, each named with the reason: an address of 0.0.0.0, 255.255.255.255, in 127.0.0.0/8 or
224.0.0.0/3, or the network or broadcast address of its subnet; a mask of 0.0.0.0 or one that is
not contiguous; a gateway outside the address's subnet or equal to the address.

  --force            send such addresses anyway (each is still named, as a warning)

The converter's password comes from --password-file FILE (its first line; - reads standard
input), else from the variable KT4_PASSWORD, else it is asked for at the terminal. It is never
taken from the command line.

Exit status: 0 done, 1 refused by the converter (its message on standard error), 2 no reply,
64 usage.
)";

constexpr const char* kRebootHelp =
    R"(Usage: kt4ctl reboot MAC [--wait] [--interface ADDR]... [--password-file FILE]

Restarts the converter. With --wait, follows it until it answers again: one query, then up to
40 more, 500 ms apart (each query waits up to 7.5 s for its reply).

The password is taken as for kt4ctl set.

Exit status: 0 done (and with --wait: answering again), 1 refused by the converter, 2 no reply
(or with --wait: not answering again), 64 usage.
)";

constexpr const char* kApplyHelp =
    R"(Usage: kt4ctl apply FILE.csv [--force] [--interface ADDR]... [--password-file FILE] [--json | --csv]

Applies a list of settings, one converter per row:

  mac,mode,ip,mask,gateway
  00:40:9d:01:02:03,static,192.168.1.20,255.255.255.0,192.168.1.1
  00:40:9d:01:02:04,dhcp,,,

mode is static (ip and mask needed, gateway optional) or dhcp (no addresses). A first row that
starts with "mac" is a header; empty rows and rows starting with # are skipped. Fields may be
quoted as spreadsheets write them.

The whole file is checked first. A row is invalid when a field is missing, malformed or out of
place, or when its addresses break a rule of kt4ctl set (unless --force); each invalid row is
named on standard error with its line number, the field and the value, and then nothing is
sent and no password is asked for. Otherwise every row is applied in turn with the one password
(taken as for kt4ctl set), one result line per row; a converter that fails does not stop the
run. The converters apply the changes when they restart.

  --force            send addresses that break the rules anyway (each named, as a warning)

Exit status: 0 every row succeeded; otherwise 2 when some converter did not answer, else 1 when
some refused. 64 when some row is invalid (nothing sent), when FILE cannot be read or holds no
rows, and for a wrong command line.
)";

bool IsEveryConverter(const Mac& mac) {
  return mac == kEveryConverter;
}

std::string MacText(const Mac& mac) {
  return AddpFormatMac(mac.data());
}

// A converter's record as the search lists it, and as info shows it in full.
const std::vector<Column>& SearchColumns() {
  static const std::vector<Column> columns = {
      {"ip", "IP ADDRESS"},     {"mac", "MAC"},   {"name", "NAME"},          {"model", "MODEL"},
      {"firmware", "FIRMWARE"}, {"dhcp", "DHCP"}, {"interface", "INTERFACE"}};
  return columns;
}

Cell TextField(const AddpDevice& device, std::uint32_t bit, const char* text) {
  return (device.fields & bit) != 0 ? Cell::Text(Cp1250ToUtf8(text)) : Cell::Text("");
}

Cell DhcpCell(const AddpDevice& device, OutputFormat format) {
  if ((device.fields & kAddpFieldDhcp) == 0) {
    return Cell::Null();
  }
  if (format == OutputFormat::kJson) {
    return Cell::Bool(device.dhcp == 1);
  }
  return Cell::Text(device.dhcp == 1 ? "on" : "off");
}

Cell AddressCell(const AddpDevice& device, std::uint32_t bit, std::uint32_t address) {
  return (device.fields & bit) != 0 ? Cell::Text(AddpFormatIpv4(address)) : Cell::Null();
}

std::vector<Cell> SearchRow(const AddpDevice& device, OutputFormat format) {
  return {AddressCell(device, kAddpFieldIp, device.ip),
          Cell::Text(AddpFormatMac(device.mac)),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          DhcpCell(device, format),
          Cell::Text(AddpFormatIpv4(device.local_address))};
}

const std::vector<Column>& InfoColumns() {
  static const std::vector<Column> columns = {{"mac", "MAC address"},
                                              {"ip", "IP address"},
                                              {"mask", "Subnet mask"},
                                              {"gateway", "Gateway"},
                                              {"dns", "DNS server"},
                                              {"dhcp", "DHCP"},
                                              {"name", "Name"},
                                              {"domain", "Domain"},
                                              {"model", "Model"},
                                              {"firmware", "Firmware"},
                                              {"hardware_type", "Hardware type"},
                                              {"hardware_revision", "Hardware revision"},
                                              {"realport_port", "RealPort TCP port"},
                                              {"serial_ports", "Serial ports"},
                                              {"interface", "Interface"}};
  return columns;
}

Cell NumberField(const AddpDevice& device, std::uint32_t bit, long long value) {
  return (device.fields & bit) != 0 ? Cell::Number(value) : Cell::Null();
}

std::vector<Cell> InfoRow(const AddpDevice& device, OutputFormat format) {
  return {Cell::Text(AddpFormatMac(device.mac)),
          AddressCell(device, kAddpFieldIp, device.ip),
          AddressCell(device, kAddpFieldNetmask, device.netmask),
          AddressCell(device, kAddpFieldGateway, device.gateway),
          AddressCell(device, kAddpFieldDns, device.dns),
          DhcpCell(device, format),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDomain, device.domain),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          NumberField(device, kAddpFieldHwType, device.hw_type),
          NumberField(device, kAddpFieldHwRevision, device.hw_revision),
          NumberField(device, kAddpFieldRealportPort, device.realport_port),
          NumberField(device, kAddpFieldPortCount, device.port_count),
          Cell::Text(AddpFormatIpv4(device.local_address))};
}

// Registered with the window registry for the search's notifications. The records are taken every slice
// of the wait anyway, so a notification carries nothing more.
class SearchWindow {
 public:
  SearchWindow() : handle_(WindowRegistry::Register([](MessageId, std::uintptr_t, std::intptr_t) {})) {}
  ~SearchWindow() { WindowRegistry::Unregister(handle_); }
  SearchWindow(const SearchWindow&) = delete;
  SearchWindow& operator=(const SearchWindow&) = delete;
  WindowHandle handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

std::string InterfaceList() {
  std::string list;
  for (net::Ipv4 address : net::LocalIpv4Addresses()) {
    list += (list.empty() ? "" : ", ") + AddpFormatIpv4(address);
  }
  return list.empty() ? "none (no IPv4 interface is up)" : list;
}

void ExplainSilence(std::ostream& err, const std::string& what) {
  err << "kt4ctl: " << what << ". The usual causes:\n"
      << "  - a firewall on this computer drops the replies: they come back from UDP port 2362 to the\n"
      << "    port the request left from, which a stateful firewall does not count as related to the\n"
      << "    request (it went to the multicast group); allow UDP from source port 2362 (with firewalld:\n"
      << "    firewall-cmd --add-service=kt4config; with ufw: ufw allow proto udp from any port 2362);\n"
      << "  - the wrong interface: the request went out on " << InterfaceList() << ";\n"
      << "    name the one on the converters' network with --interface ADDR.\n";
}

// Flags every IP address that converters with different MACs report. 0.0.0.0 (no address yet) is none.
void FlagSharedAddresses(const std::vector<AddpDevice>& devices, std::ostream& err) {
  std::map<std::uint32_t, std::vector<std::string>> macs_by_ip;
  for (const AddpDevice& device : devices) {
    if ((device.fields & kAddpFieldIp) == 0 || device.ip == 0) {
      continue;
    }
    std::vector<std::string>& macs = macs_by_ip[device.ip];
    std::string mac = AddpFormatMac(device.mac);
    if (std::find(macs.begin(), macs.end(), mac) == macs.end()) {
      macs.push_back(mac);
    }
  }
  for (const auto& [ip, macs] : macs_by_ip) {
    if (macs.size() < 2) {
      continue;
    }
    err << "kt4ctl: warning: " << macs.size() << " converters report the IP address " << AddpFormatIpv4(ip)
        << ":";
    for (const std::string& mac : macs) {
      err << ' ' << mac;
    }
    err << '\n';
  }
}

// The outcome of a configuration or reboot request, as the exit status says it.
struct RequestOutcome {
  int status;
  std::string message;  // empty when done
};

RequestOutcome JudgeRequest(int result, AddpContext* context, const Mac& mac) {
  if (result == 0) {
    return {kExitOk, ""};
  }
  if (result < 0) {
    return {kExitNoReply, "no reply from " + MacText(mac)};
  }
  char text[256] = {};
  AddpGetLastErrorText(context, text, sizeof text);
  int code = AddpGetLastError(context);
  std::string message = "refused by the converter: ";
  message += text[0] != '\0' ? Cp1250ToUtf8(text) : "result " + std::to_string(result);
  if (code != 0) {
    message += " (error " + std::to_string(code) + ")";
  }
  return {kExitRefused, message};
}

void ReportFailure(const RequestOutcome& outcome, const Mac& mac, std::ostream& err) {
  if (outcome.status == kExitNoReply) {
    ExplainSilence(err, MacText(mac) + " did not answer");
  } else {
    err << "kt4ctl: " << MacText(mac) << ": " << outcome.message << '\n';
  }
}

// The password as the converters take it: Windows-1250, at most 255 bytes. nullopt after a message.
std::optional<std::string> WirePassword(const ParsedArgs& parsed, std::ostream& err,
                                        const std::string& command, int* status) {
  PasswordSource source;
  source.file = parsed.Value("--password-file");
  source.prompt = "Converter password: ";
  std::optional<std::string> typed = ReadPassword(source, err, status);
  if (!typed) {
    return std::nullopt;
  }
  std::string wire = Utf8ToCp1250(*typed);
  std::fill(typed->begin(), typed->end(), '\0');
  if (wire.size() > kMaxPasswordBytes) {
    *status = UsageError(err, command, "the password is longer than 255 characters");
    return std::nullopt;
  }
  return wire;
}

struct ContextDeleter {
  void operator()(AddpContext* context) const { AddpFree(context); }
};
using ContextPtr = std::unique_ptr<AddpContext, ContextDeleter>;

ContextPtr MakeContext(std::ostream& err) {
  ContextPtr context(AddpInit(kAddpMagic));
  if (context == nullptr) {
    err << "kt4ctl: the discovery client could not start (no sockets?)\n";
  }
  return context;
}

// The MAC positional argument of info, set and reboot. nullopt after a usage error.
std::optional<Mac> OneMac(const ParsedArgs& parsed, std::ostream& err, const std::string& command,
                          int* status) {
  if (parsed.positional().size() != 1) {
    *status = UsageError(err, command, "give one MAC address");
    return std::nullopt;
  }
  std::optional<Mac> mac = net::ParseMac(parsed.positional()[0]);
  if (!mac) {
    *status = UsageError(err, command, "not a MAC address: " + parsed.positional()[0]);
    return std::nullopt;
  }
  if (IsEveryConverter(*mac)) {
    *status = UsageError(err, command, "ff:ff:ff:ff:ff:ff means every converter; name one");
    return std::nullopt;
  }
  return mac;
}

// Names every rule that a static configuration breaks (`issues`, from DescribeAddressIssues), each on a
// line of its own after `where`. Without `force` that stops the command: false. With it the lines are
// warnings, and the configuration goes out as given.
bool ConfirmAddresses(const std::vector<std::string>& issues, bool force, const std::string& where,
                      std::ostream& err, const std::string& command) {
  for (const std::string& issue : issues) {
    err << "kt4ctl " << command << ": " << (force ? "warning: " : "") << where << issue << '\n';
  }
  if (issues.empty() || force) {
    return true;
  }
  if (command == "set") {
    err << "kt4ctl set: the converter would not be reachable with these settings; nothing was sent "
           "(--force sends them anyway)\n";
  }
  return false;
}

// A command on one converter: info, set or reboot.
struct ConverterCommand {
  const char* name;
  const char* help;
  std::span<const OptionSpec> options;
};

struct ConverterInvocation {
  ParsedArgs parsed;
  Mac mac{};
  OutputFormat format = OutputFormat::kTable;
  std::vector<std::string> interfaces;
};

// What info, set and reboot start with: the parse, --help, the one MAC, the output format and the
// --interface values. nullopt when the command ends there (*status: kExitOk after the help,
// kExitUsage after a usage error).
std::optional<ConverterInvocation> StartConverterCommand(const ConverterCommand& command, const Args& args,
                                                         std::ostream& out, std::ostream& err, int* status) {
  std::optional<ParsedArgs> parsed =
      ParseCommandArgs(args, command.options, command.help, command.name, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  std::optional<Mac> mac = OneMac(*parsed, err, command.name, status);
  if (!mac) {
    return std::nullopt;
  }
  *status = kExitUsage;
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command.name);
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!format || !CheckInterfaces(interfaces, err, command.name)) {
    return std::nullopt;
  }
  return ConverterInvocation{std::move(*parsed), *mac, *format, std::move(interfaces)};
}

// Runs `request(context, password)` on a discovery context for the chosen interfaces. With
// `needs_password` the converter's password is read first (a usage error ends the command there) and
// wiped afterwards; without, `password` is null.
template <typename Request>
int WithConverter(const ConverterInvocation& invocation, bool needs_password, const std::string& command,
                  std::ostream& err, Request request) {
  int status = kExitOk;
  std::optional<std::string> password;
  if (needs_password) {
    password = WirePassword(invocation.parsed, err, command, &status);
    if (!password) {
      return status;
    }
  }
  {
    ScopedInterfaces scoped(invocation.interfaces);
    ContextPtr context = MakeContext(err);
    status =
        context == nullptr ? kExitNoReply : request(context.get(), password ? password->c_str() : nullptr);
  }
  if (password) {
    std::fill(password->begin(), password->end(), '\0');
  }
  return status;
}

// --- apply's file -------------------------------------------------------------------------------------

// The rows of the file; nullopt (and the exit status) when it cannot be read.
std::optional<std::vector<ApplyRow>> ReadApplyFile(const std::string& path, std::ostream& err, int* status) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    err << "kt4ctl apply: cannot read " << path << ": " << std::strerror(errno) << '\n';
    *status = kExitUsage;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxApplyFileBytes) {
      err << "kt4ctl apply: " << path << " is larger than " << kMaxApplyFileBytes / (1024 * 1024)
          << " MB: not a list of converters\n";
      *status = kExitUsage;
      return std::nullopt;
    }
  }
  if (file.bad()) {
    err << "kt4ctl apply: cannot read " << path << '\n';
    *status = kExitUsage;
    return std::nullopt;
  }
  return ParseApplyText(bytes);
}

}  // namespace

int Search(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {
      kInterfaceOption, {"--wait", true}, {"--expect", true}, kJsonOption, kCsvOption};
  const std::string command = "search";
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kSearchHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, "unexpected argument " + parsed->positional()[0]);
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  double wait_seconds = kDefaultWaitSeconds;
  if (std::optional<std::string> text = parsed->Value("--wait")) {
    std::optional<double> seconds = ParseSeconds(*text, kMaxWaitSeconds);
    if (!seconds) {
      return UsageError(err, command, "--wait: seconds above 0, at most 3600, not " + *text);
    }
    wait_seconds = *seconds;
  }
  std::optional<long> expect;
  if (std::optional<std::string> text = parsed->Value("--expect")) {
    expect = ParseInteger(*text, 1, 1000000);
    if (!expect) {
      return UsageError(err, command, "--expect: a number of converters, not " + *text);
    }
  }
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!CheckInterfaces(interfaces, err, command)) {
    return kExitUsage;
  }

  ScopedInterfaces scoped(interfaces);
  ContextPtr context = MakeContext(err);
  if (context == nullptr) {
    return kExitNoReply;
  }
  // Caught from before the first request goes out, so that what was heard is never lost to a signal.
  StopSignals signals;
  SearchWindow window;
  const auto wait = std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(wait_seconds));
  const clock::TimePoint deadline = clock::Deadline(wait);
  if (AddpStartSearch(context.get(), window.handle(), WM_ADDP_DONE, 0) != 0) {
    err << "kt4ctl: the search could not start\n";
    return kExitNoReply;
  }
  // JSON and CSV rows go out as they are heard (a table waits to be aligned), each flushed, so that a
  // program reading them, or a person who stops the search, has every row heard so far.
  RowWriter writer(out, *format, SearchColumns());
  std::vector<AddpDevice> devices;
  std::set<std::pair<std::string, std::uint32_t>>
      heard;  // MAC and interface: a repeated datagram is one reply
  std::set<std::string> converters;
  auto take = [&] {
    AddpDevice device{};
    while (AddpGetDevices(context.get(), &device, 1) == 1) {
      std::string mac = AddpFormatMac(device.mac);
      if (heard.insert({mac, device.local_address}).second) {
        devices.push_back(device);
        converters.insert(mac);
        writer.Add(SearchRow(device, *format));
        out.flush();
      }
    }
  };
  for (;;) {
    take();
    if (signals.Received() != 0 || (expect && static_cast<long>(converters.size()) >= *expect) ||
        clock::Now() >= deadline) {
      break;
    }
    clock::Sleep(kSearchSlice);
  }
  AddpStopSearch(context.get());
  take();
  writer.Finish();
  FlagSharedAddresses(devices, err);

  if (const int signal = signals.Received(); signal != 0) {
    err << "kt4ctl search: stopped by " << StopSignals::Name(signal) << "; " << converters.size()
        << (converters.size() == 1 ? " converter" : " converters") << " had answered\n";
    return StopSignals::ExitStatus(signal);
  }
  std::ostringstream waited;
  waited << wait_seconds << " s";
  if (devices.empty()) {
    ExplainSilence(err, "no converter answered within " + waited.str());
    return kExitNoReply;
  }
  if (expect && static_cast<long>(converters.size()) < *expect) {
    err << "kt4ctl: " << converters.size() << " of " << *expect << " converters answered within "
        << waited.str() << '\n';
    return kExitNoReply;
  }
  return kExitOk;
}

int Info(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kJsonOption, kCsvOption};
  const ConverterCommand command{"info", kInfoHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const Mac& mac = invocation->mac;
  return WithConverter(*invocation, false, command.name, err, [&](AddpContext* context, const char*) {
    AddpDevice device{};
    if (AddpQueryDevice(context, mac.data(), &device) != 0) {
      ExplainSilence(err, MacText(mac) + " did not answer within 7.5 s");
      return kExitNoReply;
    }
    WriteRecord(out, invocation->format, InfoColumns(), InfoRow(device, invocation->format));
    return kExitOk;
  });
}

int Set(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption,   kPasswordFileOption, kForceOption,
                                       {"--dhcp", false},  {"--ip", true},      {"--mask", true},
                                       {"--gateway", true}};
  const ConverterCommand command{"set", kSetHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const ParsedArgs& parsed = invocation->parsed;
  const bool dhcp = parsed.Has("--dhcp");
  const bool any_address = parsed.Has("--ip") || parsed.Has("--mask") || parsed.Has("--gateway");
  if (dhcp == any_address) {
    return UsageError(err, command.name, "give either --dhcp or --ip and --mask (and --gateway)");
  }
  std::uint32_t addresses[3] = {0, 0, 0};
  const std::array<const char*, 3> names = {"--ip", "--mask", "--gateway"};
  for (std::size_t i = 0; i < 3 && !dhcp; ++i) {
    std::optional<std::string> text = parsed.Value(names[i]);
    if (!text) {
      if (i == 2) {
        continue;
      }
      return UsageError(err, command.name, std::string(names[i]) + " is needed for a static address");
    }
    std::optional<std::uint32_t> address = ParseIpv4Address(*text);
    if (!address) {
      return UsageError(err, command.name,
                        std::string(names[i]) + ": not an IPv4 address: " + QuotedValue(*text));
    }
    addresses[i] = *address;
  }
  if (!dhcp) {
    const std::vector<std::string> issues =
        DescribeAddressIssues(net::CheckStaticAddress(addresses[0], addresses[1], addresses[2]), addresses[0],
                              addresses[1], addresses[2], names);
    if (!ConfirmAddresses(issues, parsed.Has("--force"), "", err, command.name)) {
      return kExitUsage;
    }
  }
  const Mac& mac = invocation->mac;
  return WithConverter(*invocation, true, command.name, err, [&](AddpContext* context, const char* password) {
    int result =
        dhcp ? AddpSetDhcp(context, mac.data(), 1, password)
             : AddpSetNetwork(context, mac.data(), addresses[0], addresses[1], addresses[2], password);
    RequestOutcome outcome = JudgeRequest(result, context, mac);
    if (outcome.status != kExitOk) {
      ReportFailure(outcome, mac, err);
      return outcome.status;
    }
    out << MacText(mac) << ": "
        << (dhcp ? std::string("DHCP")
                 : "static " + AddpFormatIpv4(addresses[0]) + " mask " + AddpFormatIpv4(addresses[1]) +
                       " gateway " + AddpFormatIpv4(addresses[2]))
        << " set; it takes effect when the converter restarts\n";
    return kExitOk;
  });
}

int Reboot(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kPasswordFileOption, {"--wait", false}};
  const ConverterCommand command{"reboot", kRebootHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const Mac& mac = invocation->mac;
  const bool wait = invocation->parsed.Has("--wait");
  return WithConverter(*invocation, true, command.name, err, [&](AddpContext* context, const char* password) {
    RequestOutcome outcome = JudgeRequest(AddpReboot(context, mac.data(), password), context, mac);
    if (outcome.status != kExitOk) {
      ReportFailure(outcome, mac, err);
      return outcome.status;
    }
    out << MacText(mac) << ": restarting\n" << std::flush;
    if (!wait) {
      return kExitOk;
    }
    AddpDevice scratch{};
    bool ready = AddpQueryDevice(context, mac.data(), &scratch) == 0;
    for (int poll = 0; poll < kRebootPolls && !ready; ++poll) {
      clock::Sleep(kRebootPollPause);
      ready = AddpQueryDevice(context, mac.data(), &scratch) == 0;
    }
    if (!ready) {
      err << "kt4ctl: " << MacText(mac) << ": did not answer again after " << kRebootPolls + 1
          << " queries\n";
      return kExitNoReply;
    }
    out << MacText(mac) << ": answering again\n";
    return kExitOk;
  });
}

int Apply(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kPasswordFileOption, kForceOption, kJsonOption,
                                       kCsvOption};
  const std::string command = "apply";
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kApplyHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (parsed->positional().size() != 1) {
    return UsageError(err, command, "give one CSV file");
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!format || !CheckInterfaces(interfaces, err, command)) {
    return kExitUsage;
  }
  const std::string& path = parsed->positional()[0];
  std::optional<std::vector<ApplyRow>> rows = ReadApplyFile(path, err, &status);
  if (!rows) {
    return status;
  }
  if (rows->empty()) {
    err << "kt4ctl apply: " << path << " holds no rows\n";
    return kExitUsage;
  }
  // The whole file first: a list with a mistake in it is not applied in part.
  const bool force = parsed->Has("--force");
  int invalid = 0;
  for (const ApplyRow& row : *rows) {
    const std::string where = path + " line " + std::to_string(row.line) + ": ";
    if (!row.invalid.empty()) {
      err << "kt4ctl apply: " << where << row.invalid << '\n';
      ++invalid;
    } else if (!ConfirmAddresses(DescribeIssues(row), force, where, err, command)) {
      ++invalid;
    }
  }
  if (invalid > 0) {
    if (!force && std::any_of(rows->begin(), rows->end(), [](const ApplyRow& row) {
          return row.invalid.empty() && !row.issues.empty();
        })) {
      err << "kt4ctl apply: --force sends addresses that break these rules anyway\n";
    }
    err << "kt4ctl apply: " << invalid << " of " << rows->size() << (rows->size() == 1 ? " row" : " rows")
        << (invalid == 1 ? " is" : " are") << " invalid; nothing was sent\n";
    return kExitUsage;
  }
  std::optional<std::string> password = WirePassword(*parsed, err, command, &status);
  if (!password) {
    return status;
  }

  ScopedInterfaces scoped(interfaces);
  RowWriter writer(out, *format,
                   {{"line", "LINE", 5},
                    {"mac", "MAC", 17},
                    {"mode", "MODE", 6},
                    {"result", "RESULT", 8},
                    {"message", "MESSAGE"}});
  bool no_reply = false, refused = false;
  for (const ApplyRow& row : *rows) {
    std::string result = "done";
    ContextPtr context = MakeContext(err);
    int answer = -1;
    if (context != nullptr) {
      answer = row.dhcp ? AddpSetDhcp(context.get(), row.mac.data(), 1, password->c_str())
                        : AddpSetNetwork(context.get(), row.mac.data(), row.ip, row.mask, row.gateway,
                                         password->c_str());
    }
    RequestOutcome outcome = JudgeRequest(answer, context.get(), row.mac);
    std::string message = outcome.message;
    if (outcome.status == kExitNoReply) {
      result = "no-reply";
      no_reply = true;
    } else if (outcome.status == kExitRefused) {
      result = "refused";
      refused = true;
    } else if (!row.dhcp) {
      message = AddpFormatIpv4(row.ip) + " mask " + AddpFormatIpv4(row.mask) + " gateway " +
                AddpFormatIpv4(row.gateway);
    }
    writer.Add({Cell::Number(row.line), Cell::Text(MacText(row.mac)),
                Cell::Text(row.dhcp ? "dhcp" : "static"), Cell::Text(result), Cell::Text(message)});
    out.flush();
  }
  writer.Finish();
  std::fill(password->begin(), password->end(), '\0');
  return no_reply ? kExitNoReply : refused ? kExitRefused : kExitOk;
}

}  // namespace kt4::cli
