// The USB commands: the USB dialog's exchanges with the converter's command line, with the link's
// messages on standard error. One adapter's command runs on the calling thread; with several adapters
// (--all, or --port more than once) each adapter gets a link and a worker thread of its own, and the
// results come back as one row per adapter.
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "addp/addp.h"
#include "cli/common.h"
#include "cli/kt4ctl.h"
#include "cli/password.h"
#include "cli/usb_messages.h"
#include "cli/usb_values.h"
#include "platform/base/stop_signals.h"
#include "platform/serial/adapter_list.h"
#include "res/resource.h"
#include "res/strings.h"
#include "usb/config.h"
#include "usb/config_check.h"
#include "usb/config_file.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"

namespace kt4::cli {

namespace {

constexpr const char* kUsbHelp = TrMark(R"help(Usage: kt4ctl usb list [--json | --csv]
       kt4ctl usb show [--json | --csv] CONNECTION
       kt4ctl usb set [--ip ADDR] [--mask MASK] [--gateway ADDR] [--dhcp on|off]
                      [--ethernet-speed auto|10|100] [--profile NAME] [--force] [--json | --csv]
                      CONNECTION
       kt4ctl usb info [device|ethernet|network|uptime|permissions] [--json | --csv] CONNECTION
       kt4ctl usb save FILE CONNECTION
       kt4ctl usb load FILE [--force] [--json | --csv] CONNECTION

Works the converter's command line through its USB cable, as the window's USB dialog does:
  list   the USB adapters of KT4 converters (vendor 0403, product 6009); one that cannot be
         opened (busy, gone, not permitted) is named on standard error
  show   reads the six settings: IP address, subnet mask, gateway, DHCP, Ethernet speed and
         serial port profile. A value that the converter's reply did not give is shown as
         "(not read)" in the table, null in JSON and empty in CSV, and named on standard error;
         the values read are printed all the same, and the command fails (exit 2)
  set    reads them, changes those given and writes them back (the converter applies them
         when it restarts); addresses are written only with DHCP off. A write sends every
         setting: one that could not be read must be given, or nothing is written (exit 2).
         Addresses that cannot work (a loopback address, a gateway outside the subnet, ...) are
         refused (exit 64) unless --force is given
  info   runs one information query (default device) and prints its lines
  save   reads the settings into FILE, in the dialog's file format; when a value could not be
         read, no file is written and the one there is left as it was (exit 2)
  load   writes the settings of FILE (as saved by the dialog or by save) to the converter; a
         file that lacks a value or holds one that is not valid sends nothing (exit 64), and
         addresses that cannot work need --force
After each command the console is logged out (a warning says when the console did not confirm
it, or the link was closed before it). A write that fails part-way, or is stopped by SIGINT,
SIGTERM or SIGHUP, names on standard error each setting written, refused or not sent; a signal
lets the line being written finish, writes no further setting, logs the console out and ends
with 128 + the signal's number (130, 143, 129).

Several adapters: show, set, info and load with --all (every adapter usb list shows) or with
--port given more than once work every adapter at the same time, each on its own link. The
output is one row per adapter: its device path, its exit status, a word for the result
(ok, refused, failed, not sent, stopped) and the command's values (show: the six settings and
how many of them were read, a row failing unless all six were; info: the query's lines).
Messages on standard error start with the adapter's path. The exit status is the worst of the
adapters' (the highest). The password is asked for once. A static address for several
converters is a conflict: set --ip, and load of a file with DHCP Off, are refused (exit 64)
before anything is sent.

CONNECTION:
  --port PORT           the adapter: its device path (/dev/ttyUSB0, a /dev/serial/by-id/ link;
                        compared as the path it resolves to), its COM number, or its entry as
                        usb list shows it; needed only when several adapters are plugged in;
                        repeatable (each adapter at once)
  --all                 every adapter at once
  --user NAME           the console's user name (required; at most 16 characters)
  --password-file FILE  the console's password, first line (- reads standard input); else
                        KT4_PASSWORD, else it is asked for at the terminal
  --speed BITS          the adapter's speed in bit/s (default 9600)
  --format FORMAT       8N1 (default), 8N2, 8E1 or 8O1
  --verbose             show the console's lines on standard error (never the password)

Profiles: console_management, ia, modem_emulation, realport, tcp_sockets, tunneling,
udp_sockets, custom, local_config, ppp (or the names the dialog shows, e.g. "TCP Sockets").

Exit status: 0 done; 1 refused by the converter (a wrong user name or password, or a setting it
refused); 2 no adapter, no answer, a link failure, no prompt from the console, a console found
logged out or one left logged in that did not log out, a line the converter did not confirm, or
a setting that could not be read (show, save; set: one that is not given); 64 usage, also when
FILE cannot be read or written or holds no valid configuration, and a configuration that would
not be sent; 128 + N stopped by signal N.
)help");

const OptionSpec kConnectionOptions[] = {{"--port", true, true},    {"--all", false},  {"--user", true},
                                         {"--password-file", true}, {"--speed", true}, {"--format", true},
                                         {"--verbose", false}};

// The information queries by the names the command takes, in the order of usb::kInfoQueries.
constexpr const char* kInfoNames[] = {"device", "ethernet", "network", "uptime", "permissions"};

// The six settings by SettingIndex: the output's key, its heading (a record's field name, and the
// capitals that head a column of the rows of several adapters), and the option of usb set that gives it.
struct SettingName {
  const char* key;
  const char* heading;
  const char* column_heading;
  const char* option;
};
constexpr SettingName kSettingNames[] = {
    {"ip", TrMark("IP address"), TrMark("IP ADDRESS"), "--ip"},
    {"submask", TrMark("Subnet mask"), TrMark("SUBNET MASK"), "--mask"},
    {"gateway", TrMark("Gateway"), TrMark("GATEWAY"), "--gateway"},
    {"dhcp", TrMark("DHCP"), TrMark("DHCP"), "--dhcp"},
    {"speed", TrMark("Ethernet speed"), TrMark("ETHERNET SPEED"), "--ethernet-speed"},
    {"profile", TrMark("Serial port profile"), TrMark("SERIAL PORT PROFILE"), "--profile"}};

constexpr std::size_t kSettingCount = std::size(kSettingNames);

// How the table shows a value that the read did not give (JSON has null, CSV an empty field).
constexpr const char* kNotReadText = TrMark("(not read)");

std::string Text(int string_id) {
  return res::LoadString(string_id);
}

// A message on standard error, as the window would show it in a box.
void Say(std::ostream& err, const std::string& text) {
  err << "kt4ctl: " << Printable(text) << '\n' << std::flush;
}

// The link failed: message 9, and where a line may be left half typed, that too.
void SayLinkFailure(std::ostream& err, const usb::LinkFailure& failure) {
  Say(err, Text(res::IDS_CONNECTION_ERROR));
  if (failure.half_typed_line) {
    Say(err, Text(res::IDS_HALF_TYPED_LINE));
  }
}

// The console's traffic on standard error, line by line (--verbose); the exchange has masked the
// password already.
void ShowTraffic(std::ostream& err, const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) {
      err << "kt4ctl: console: " << Printable(line) << '\n';
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
}

// The hooks of one adapter's exchanges: the traffic with --verbose, and a stop between lines when a
// signal came (unless `stoppable` is false: the logout after a signal must still go out).
usb::ConsoleHooks HooksFor(std::ostream& err, bool verbose, bool stoppable = true) {
  usb::ConsoleHooks hooks;
  if (verbose) {
    hooks.log = [&err](const usb::ConsoleTraffic& traffic) { ShowTraffic(err, traffic.text); };
  }
  if (stoppable) {
    hooks.stop = [] { return UsbStopRequested(); };
  }
  return hooks;
}

struct Connection {
  std::vector<std::string> ports;  // --port, in the order given
  bool all = false;                // --all
  std::string user;
  std::optional<std::string> password_file;
  unsigned baud_rate = usb::kBaudRates[usb::kInitialBaudIndex];
  const usb::FormatChoice* format = usb::FindFormat(usb::kInitialFormat);
  bool verbose = false;

  // The command works several adapters at once, one row of result each.
  bool Several() const { return all || ports.size() > 1; }
};

// The adapter's rate for --speed: the number ("9600") or the dialog's entry ("9600 bit/s").
std::optional<unsigned> BaudRateOf(std::string_view text) {
  for (std::size_t i = 0; i < usb::kBaudRates.size(); ++i) {
    if (text == std::to_string(usb::kBaudRates[i]) || EqualsIgnoringCase(text, usb::kBaudLabels[i])) {
      return usb::kBaudRates[i];
    }
  }
  return std::nullopt;
}

std::string BaudRateList() {
  std::string list;
  for (unsigned rate : usb::kBaudRates) {
    list += (list.empty() ? "" : ", ") + std::to_string(rate);
  }
  return list;
}

// The connection options. nullopt after a usage error.
std::optional<Connection> ConnectionOf(const ParsedArgs& parsed, std::ostream& err,
                                       const std::string& command) {
  Connection connection;
  connection.ports = parsed.Values("--port");
  connection.all = parsed.Has("--all");
  if (connection.all && !connection.ports.empty()) {
    UsageError(err, command, Tr("--all and --port exclude each other"));
    return std::nullopt;
  }
  connection.password_file = parsed.Value("--password-file");
  connection.verbose = parsed.Has("--verbose");
  std::optional<std::string> user = parsed.Value("--user");
  if (!user || user->empty()) {
    UsageError(err, command, Tr("--user NAME is needed to log in to the console"));
    return std::nullopt;
  }
  if (DisplayWidth(*user) > kUsbMaxLoginChars) {
    UsageError(err, command, Tr("--user: at most 16 characters"));
    return std::nullopt;
  }
  // Refused here, before the password is asked for or anything is opened.
  if (UsbCheckLoginText(*user) == UsbLoginProblem::kLineBreak) {
    UsageError(
        err, command,
        Tr("--user: the user name holds a line end or NUL byte, which would reach the console as a line "
           "of its own"));
    return std::nullopt;
  }
  connection.user = *user;
  if (std::optional<std::string> speed = parsed.Value("--speed")) {
    std::optional<unsigned> rate = BaudRateOf(*speed);
    if (!rate) {
      UsageError(err, command, Tr("--speed: one of ") + BaudRateList());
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
      UsageError(err, command, Tr("--format: 8N1, 8N2, 8E1 or 8O1"));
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

// The adapter for --port, or the only one. Sets *status on failure (message on `err`). A port that is no
// adapter's entry and holds a slash is a device path, compared as the file it resolves to: never an
// adapter that merely shares its trailing number.
std::optional<UsbAdapter> ChooseAdapter(const std::vector<UsbAdapter>& adapters,
                                        const std::optional<std::string>& port, std::ostream& err,
                                        const std::string& command, int* status) {
  auto list = [&] {
    std::string text;
    for (const UsbAdapter& adapter : adapters) {
      text += "\n  " + Printable(adapter.entry) + " (" + Printable(adapter.path) + ")";
    }
    return text;
  };
  if (!port) {
    if (adapters.size() == 1) {
      return adapters[0];
    }
    *status =
        UsageError(err, command, Tr("several adapters are plugged in; choose one with --port:") + list());
    return std::nullopt;
  }
  std::vector<UsbAdapter> matching;
  for (const UsbAdapter& adapter : adapters) {
    if (adapter.entry == *port) {
      matching.push_back(adapter);
    }
  }
  if (matching.empty() && port->find('/') != std::string::npos) {
    const std::string wanted = serial::ResolvedPath(*port);
    for (const UsbAdapter& adapter : adapters) {
      if (serial::ResolvedPath(adapter.path) == wanted) {
        matching.push_back(adapter);
      }
    }
  } else if (std::optional<long> number = ParseInteger(*port, 0, 0x7fffffff); matching.empty() && number) {
    // A COM number alone: the adapters whose entries end in it.
    for (const UsbAdapter& adapter : adapters) {
      if (EntryComNumber(adapter.entry) == number) {
        matching.push_back(adapter);
      }
    }
  }
  if (matching.size() == 1) {
    return matching[0];
  }
  if (matching.empty()) {
    err << Tr("kt4ctl: no KT4 adapter at ") << Printable(*port) << Tr(" (kt4ctl usb list shows them)\n");
    *status = kExitNoReply;
    return std::nullopt;
  }
  *status = UsageError(err, command,
                       Tr("several adapters match ") + *port + Tr("; give its device path:") + list());
  return std::nullopt;
}

// Lists the adapters that can be opened, sorted by their entries, naming on `err` the ones that cannot,
// into `listing`'s device-info list. Empty after a message when there are none or the adapter library
// gave no list.
std::vector<UsbAdapter> ListAdapters(UsbLink& listing, std::ostream& err) {
  listing.nLinkError = 0;
  UsbAdapterSurvey survey = UsbSurveyAdapters(listing);
  listing.ftStatus = survey.last_status;
  for (const std::string& path : survey.unopenable) {
    err << Tr("kt4ctl: the adapter ") << Printable(path)
        << Tr(" cannot be opened (busy, gone or not permitted); it is left out\n");
  }
  if (!survey.listed) {
    Say(err, Text(res::IDS_CONNECTION_ERROR));
    return {};
  }
  if (survey.usable.empty() && survey.unopenable.empty()) {
    err << "kt4ctl: " << Text(res::IDS_NO_DEVICES)
        << Tr(" (is the converter plugged in? The udev rule 60-kt4config.rules makes its port usable)\n");
  }
  std::sort(survey.usable.begin(), survey.usable.end(),
            [](const UsbAdapter& a, const UsbAdapter& b) { return a.entry < b.entry; });
  return survey.usable;
}

// The adapters the command works: every one with --all, the one --port names (or the only one), or each
// that a repeated --port names. nullopt with *status after a message; nothing has been opened for good.
std::optional<std::vector<UsbAdapter>> ChooseAdapters(const std::vector<UsbAdapter>& adapters,
                                                      const Connection& connection, std::ostream& err,
                                                      const std::string& command, int* status) {
  if (connection.all) {
    return adapters;
  }
  if (connection.ports.size() <= 1) {
    std::optional<std::string> port;
    if (!connection.ports.empty()) {
      port = connection.ports[0];
    }
    std::optional<UsbAdapter> chosen = ChooseAdapter(adapters, port, err, command, status);
    if (!chosen) {
      return std::nullopt;
    }
    return std::vector<UsbAdapter>{*chosen};
  }
  std::vector<UsbAdapter> chosen;
  for (const std::string& port : connection.ports) {
    std::optional<UsbAdapter> adapter = ChooseAdapter(adapters, port, err, command, status);
    if (!adapter) {
      return std::nullopt;
    }
    // One port cannot be opened twice: the second link would fail and look like a dead converter.
    if (std::any_of(chosen.begin(), chosen.end(),
                    [&](const UsbAdapter& a) { return a.path == adapter->path; })) {
      *status =
          UsageError(err, command, Tr("--port names the adapter ") + Printable(adapter->path) + Tr(" twice"));
      return std::nullopt;
    }
    chosen.push_back(*adapter);
  }
  return chosen;
}

// How a command's link ended, as far as the console's login goes.
enum class LinkEnd {
  kNotLoggedIn,  // the command never logged in
  kLoggedOut,    // the console confirmed the logout
  kMayBeLoggedIn,
};

// What a stop's message adds after the signal's name.
const char* StoppedLinkText(LinkEnd end) {
  switch (end) {
    case LinkEnd::kLoggedOut:
      return Tr("; the console was logged out and the port closed\n");
    case LinkEnd::kMayBeLoggedIn:
      return Tr("; the port was closed; the console may still be logged in\n");
    case LinkEnd::kNotLoggedIn:
      break;
  }
  return Tr("; the port was closed\n");
}

// Logs out (the console is left at its login) and closes the link. `logged_in`: the command's login had
// succeeded. Only a logout that the console confirmed counts; otherwise a warning says that it may still
// be logged in. A link that failed is closed already: nothing more goes out on it, so that a line it may
// have left half typed is never ended.
LinkEnd Finish(UsbLink& link, std::ostream& err, bool verbose, bool logged_in) {
  LinkEnd end = logged_in ? LinkEnd::kMayBeLoggedIn : LinkEnd::kNotLoggedIn;
  if (link.hDevice != 0) {
    const usb::LogoutResult logout = usb::ConsoleExchange(link, HooksFor(err, verbose, false)).Logout();
    if (logout.outcome == usb::LogoutOutcome::kLoggedOut) {
      end = LinkEnd::kLoggedOut;
    } else {
      err << Tr("kt4ctl: warning: the console did not confirm the logout; it may still be logged in\n");
      end = LinkEnd::kMayBeLoggedIn;
    }
  } else if (logged_in) {
    err << Tr("kt4ctl: warning: the link was closed before the logout; the console may still be logged in\n");
  }
  UsbCloseLink(link);
  std::fill(link.strPassword.begin(), link.strPassword.end(), '\0');
  link.strPassword.clear();
  return end;
}

// The console's password, read once for every adapter, and checked as the console would take it.
// kExitOk, or the status after a message.
int ReadConsolePassword(const Connection& connection, std::ostream& err, const std::string& command,
                        std::string* password) {
  PasswordSource source;
  source.file = connection.password_file;
  source.prompt = Tr("Console password: ");
  int status = kExitOk;
  std::optional<std::string> read = ReadPassword(source, err, &status);
  if (!read) {
    return status;
  }
  std::string refusal;
  UsbLoginLines lines;
  UsbLoginProblem problem = UsbBuildLoginLines(connection.user, *read, &lines);
  std::fill(lines.password.begin(), lines.password.end(), '\0');
  if (read->empty()) {
    refusal = Text(res::IDS_EMPTY_LOGIN);
  } else if (DisplayWidth(*read) > kUsbMaxLoginChars) {
    refusal = Tr("the console's password has at most 16 characters");
  } else if (problem == UsbLoginProblem::kEmpty) {
    refusal = Text(res::IDS_EMPTY_LOGIN);
  } else if (problem == UsbLoginProblem::kLineBreak) {
    // Judged on the bytes that would go out, whatever spelling of a line end the text used.
    refusal =
        Tr("the console's user name or password holds a line end or NUL byte, which would reach the "
           "console as a line of its own");
  }
  if (!refusal.empty()) {
    std::fill(read->begin(), read->end(), '\0');
    return UsageError(err, command, refusal);
  }
  *password = std::move(*read);
  return kExitOk;
}

// A logged-in link to `chosen`, as the dialog's "Połącz" makes it, from the device-info list that
// `listing` holds. kExitOk, or the status after its message.
int ConnectLink(UsbLink& link, std::ostream& err, const Connection& connection, const std::string& password,
                const UsbAdapter& chosen, const UsbLink& listing) {
  link.nDeviceCount = listing.nDeviceCount;
  link.pDeviceList = listing.pDeviceList;
  link.nBaudRate = connection.baud_rate;
  link.nDataBits = FT_BITS_8;
  link.nStopBits = connection.format->stop_bits;
  link.nParity = connection.format->parity;
  link.strUser = connection.user;
  link.strPassword = password;
  const usb::ConnectResult result =
      usb::UsbConnect(link, chosen.entry, chosen.path, HooksFor(err, connection.verbose));
  switch (result.outcome) {
    case usb::ConnectOutcome::kConnected:
      return kExitOk;
    case usb::ConnectOutcome::kRefused:
      Say(err, Text(res::IDS_BAD_LOGIN));
      return kExitRefused;
    case usb::ConnectOutcome::kNoPrompt:
      Say(err, Text(res::IDS_NO_PROMPT));
      return kExitNoReply;
    case usb::ConnectOutcome::kNotLoggedOut:
      err << Tr(
          "kt4ctl: the console was left logged in and did not confirm the logout: no user name or password "
          "was typed, and it may still be logged in\n");
      return kExitNoReply;
    case usb::ConnectOutcome::kEmptyLogin:
      Say(err, Text(res::IDS_EMPTY_LOGIN));
      return kExitUsage;
    case usb::ConnectOutcome::kLoginLineBreak:
      Say(err, Text(res::IDS_LOGIN_LINE_BREAK));
      return kExitUsage;
    case usb::ConnectOutcome::kStopped:
      return kExitNoReply;  // the signal's own ending follows
    case usb::ConnectOutcome::kOpenFailed:
    case usb::ConnectOutcome::kProbeFailed:
    case usb::ConnectOutcome::kLogoutFailed:
    case usb::ConnectOutcome::kLinkFailure:
      break;
  }
  SayLinkFailure(err, result.failure);
  return kExitNoReply;
}

// The message for a read or a write that the console's state ended early; kExitNoReply.
int SayStop(std::ostream& err, usb::ExchangeStop stop, const usb::LinkFailure& failure) {
  switch (stop) {
    case usb::ExchangeStop::kLoggedOut:
      Say(err, Text(res::IDS_CONSOLE_LOGGED_OUT));
      break;
    case usb::ExchangeStop::kLinkFailure:
      SayLinkFailure(err, failure);
      break;
    case usb::ExchangeStop::kUnconfirmed:
      err << Tr(
          "kt4ctl: the converter did not confirm the line (no prompt in time, or bytes no console "
          "prints)\n");
      break;
    case usb::ExchangeStop::kNoPrompt:
      Say(err, Text(res::IDS_CONNECTION_ERROR));
      break;
    case usb::ExchangeStop::kNone:
    case usb::ExchangeStop::kRefused:
    case usb::ExchangeStop::kStopped:
      break;
  }
  return kExitNoReply;
}

// The dialog's configuration read. What it read is kept also when it ended early (the link failed, the
// console was found logged out or gave no prompt, a stop): the caller uses it, names what is missing
// (ConfigRead::Missing) and then why the read stopped (SayStop).
usb::ConfigRead ReadSettings(UsbLink& link, std::ostream& err, bool verbose) {
  return usb::ConsoleExchange(link, HooksFor(err, verbose)).ReadConfiguration();
}

// The headings of the settings a read did not give, joined.
std::string MissingNames(const usb::ConfigRead& read) {
  std::string names;
  for (usb::Setting setting : read.Missing()) {
    names +=
        std::string(names.empty() ? "" : ", ") + Tr(kSettingNames[static_cast<std::size_t>(setting)].heading);
  }
  return names;
}

// Names on standard error the settings a read did not give, so that a script's log says why a value is
// missing from the output.
void SayUnread(const usb::ConfigRead& read, std::ostream& err) {
  if (!read.Complete()) {
    err << Tr("kt4ctl: the converter's replies did not give: ") << MissingNames(read) << '\n';
  }
}

// One line per setting of a write that did not reach the converter whole: written, refused, unconfirmed
// or not sent.
void ReportWriteOutcome(const usb::WriteResult& result, std::ostream& err) {
  for (usb::Setting setting : usb::kSettings) {
    res::SettingWritten outcome = res::SettingWritten::kNotSent;
    switch (result.Of(setting)) {
      case usb::SettingOutcome::kNotPart:
        continue;
      case usb::SettingOutcome::kWritten:
        outcome = res::SettingWritten::kWritten;
        break;
      case usb::SettingOutcome::kRefused:
        outcome = res::SettingWritten::kRefused;
        break;
      case usb::SettingOutcome::kUnconfirmed:
        // Refused, yet held in part: a later line of it was refused after its first was written.
        outcome = result.stop == usb::ExchangeStop::kLinkFailure ? res::SettingWritten::kSentLinkFailed
                  : result.stop == usb::ExchangeStop::kRefused   ? res::SettingWritten::kPartlyWritten
                                                                 : res::SettingWritten::kSentUnconfirmed;
        break;
      case usb::SettingOutcome::kNotSent:
        break;
    }
    const char* name = Tr(kSettingNames[static_cast<std::size_t>(setting)].heading);
    err << "kt4ctl: " << res::WriteOutcomeLine(outcome, name, res::Wording::kCommandLine) << '\n';
  }
  if (result.AnyHeld()) {
    err << "kt4ctl: " << res::WriteHeldAdvice(res::Wording::kCommandLine) << '\n';
  }
}

// The dialog's write of a selection. The exit status: refused (the converter's line is on standard
// error), or no reply or a failed link; either way, and after a stop, what the converter holds is named.
int WriteConfiguration(UsbLink& link, const usb::ConfigSelection& selection, std::ostream& out,
                       std::ostream& err, bool verbose) {
  const usb::WriteResult result =
      usb::ConsoleExchange(link, HooksFor(err, verbose)).WriteConfiguration(selection);
  int status = kExitOk;
  if (result.stop == usb::ExchangeStop::kRefused) {
    Say(err, result.refusal);
    status = kExitRefused;
  } else if (result.stop != usb::ExchangeStop::kNone && result.stop != usb::ExchangeStop::kStopped) {
    status = SayStop(err, result.stop, result.failure);
  }
  if (!result.Complete()) {
    ReportWriteOutcome(result, err);
    return status;
  }
  out << Text(res::IDS_CONFIG_SAVED) << '\n';
  return kExitOk;
}

// The line that names one problem of a configuration. `file`: the lines of the file it came from, when
// it came from one.
std::string ProblemText(const usb::ConfigProblem& problem, const usb::ConfigFileLines* file) {
  const std::string heading = Tr(kSettingNames[static_cast<std::size_t>(problem.setting)].heading);
  using Kind = usb::ConfigProblem::Kind;
  switch (problem.kind) {
    case Kind::kMissing:
      return heading + (file != nullptr && !(*file)[static_cast<std::size_t>(problem.setting)]
                            ? Tr(": missing from the file")
                            : Tr(": no value"));
    case Kind::kNotAnAddress:
      return heading + Tr(": not an IPv4 address: ") + QuotedValue(problem.value);
    case Kind::kUnknownChoice:
      return heading + Tr(": not one of the list's entries: ") + QuotedValue(problem.value);
    case Kind::kUnusable:
      break;
  }
  return heading + " " + problem.value + ": " +
         res::AddressRuleText(problem.rule, res::Wording::kCommandLine);
}

// Names every problem of a configuration about to be sent. kExitOk when it may go out: no problems, or
// only addresses that cannot work and --force. Else kExitUsage: nothing is sent.
int CheckBeforeSending(const std::vector<usb::ConfigProblem>& problems, bool force,
                       const usb::ConfigFileLines* file, std::ostream& err, const std::string& command) {
  if (problems.empty()) {
    return kExitOk;
  }
  const bool refused = usb::AnyRefusal(problems);
  for (const usb::ConfigProblem& problem : problems) {
    err << "kt4ctl " << command << ": " << ProblemText(problem, file) << '\n';
  }
  if (refused) {
    err << "kt4ctl " << command << Tr(": nothing was sent to the converter\n");
    return kExitUsage;
  }
  if (!force) {
    err << "kt4ctl " << command
        << Tr(": nothing was sent: with these addresses the converter cannot be reached on its network "
              "(--force sends them anyway)\n");
    return kExitUsage;
  }
  err << "kt4ctl " << command << Tr(": warning: sent as --force asks, although they cannot work\n");
  return kExitOk;
}

// The six settings as columns of the rows of several adapters, headed in capitals as the other columns.
const std::vector<Column>& SettingsRowColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> list;
    for (const SettingName& name : kSettingNames) {
      list.push_back({name.key, name.column_heading});
    }
    list.push_back({"read", TrMark("READ")});  // how many of the six were read
    return list;
  }();
  return columns;
}

const std::vector<Column>& SettingsColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> list;
    for (const SettingName& name : kSettingNames) {
      list.push_back({name.key, name.heading});
    }
    return list;
  }();
  return columns;
}

// A subcommand that works on a logged-in link: its name, its options beside the connection options, and
// how many arguments it takes (`arguments` says which, in a usage error).
struct UsbCommand {
  const char* name;
  std::vector<OptionSpec> options;
  std::size_t min_arguments = 0;
  std::size_t max_arguments = 0;
  const char* arguments = "";
};

struct UsbInvocation {
  ParsedArgs parsed;
  OutputFormat format = OutputFormat::kTable;
  Connection connection;
};

// What every subcommand on a link starts with: the parse, --help, the output format, the arguments and
// the connection options. nullopt when the command ends there (*status: kExitOk after the help,
// kExitUsage after a usage error).
std::optional<UsbInvocation> StartUsbCommand(const UsbCommand& subcommand, const Args& args,
                                             std::ostream& out, std::ostream& err, int* status) {
  std::vector<OptionSpec> options(std::begin(kConnectionOptions), std::end(kConnectionOptions));
  options.insert(options.end(), subcommand.options.begin(), subcommand.options.end());
  std::optional<ParsedArgs> parsed =
      ParseCommandArgs(args, options, kUsbHelp, subcommand.name, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  *status = kExitUsage;
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, subcommand.name);
  if (!format) {
    return std::nullopt;
  }
  const std::vector<std::string>& positional = parsed->positional();
  if (subcommand.max_arguments == 0 && !positional.empty()) {
    UsageError(err, subcommand.name, Tr("unexpected argument ") + positional[0]);
    return std::nullopt;
  }
  if (positional.size() < subcommand.min_arguments || positional.size() > subcommand.max_arguments) {
    UsageError(err, subcommand.name, subcommand.arguments);
    return std::nullopt;
  }
  std::optional<Connection> connection = ConnectionOf(*parsed, err, subcommand.name);
  if (!connection) {
    return std::nullopt;
  }
  return UsbInvocation{std::move(*parsed), *format, std::move(*connection)};
}

// Where a command on one logged-in link puts what it found. With one adapter: its own output on `out`
// and its messages on `err`, as they come. With several: its values into `cells` (the adapter's row) and
// its messages into the adapter's own buffer, which the main thread prints when every worker is done.
struct Report {
  std::ostream& out;
  std::ostream& err;
  bool row = false;
  std::vector<Cell> cells;
  bool verbose = false;  // --verbose: the console's traffic on `err`
};

// The word in an adapter's row for its exit status.
std::string ResultWord(int status) {
  switch (status) {
    case kExitOk:
      return "ok";
    case kExitRefused:
      return "refused";
    case kExitNoReply:
      return "failed";
    case kExitUsage:
      return "not sent";
    default:
      return status > 128 ? "stopped" : "failed";
  }
}

void WipePassword(std::string& password) {
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
}

// Runs `body(link, report)` on a logged-in link to each adapter the command line names; each is
// logged out and closed afterwards, whatever happened, also after a stop by a signal, which then gives
// the exit status 128 + its number. One adapter: on this thread, the body printing its own output.
// Several: one worker thread and one link per adapter, all at once, then one row per adapter with the
// columns ADAPTER, STATUS, RESULT and `value_columns` (filled from the body's cells); the exit status is
// the worst (highest) of the adapters'. `body` runs on several threads at once: it must only read what
// it shares.
// With `rows_for_one`, --json and --csv give the row for one adapter too (set and load print a sentence
// otherwise).
template <typename Body>
int WithConnections(const UsbInvocation& invocation, std::ostream& out, std::ostream& err,
                    const std::string& command, const std::vector<Column>& value_columns, Body body,
                    bool rows_for_one = false) {
  // SIGINT, SIGTERM and SIGHUP stop the exchanges at their next line boundary: the line being written is
  // finished, no further setting is written, the console is logged out and the port closed, and the
  // command says what was written.
  StopSignals stop;
  const Connection& connection = invocation.connection;
  std::string password;
  if (int status = ReadConsolePassword(connection, err, command, &password); status != kExitOk) {
    return status;
  }
  // The adapters are listed once, here, before any worker opens one: the library's list of adapters is
  // one for the whole process, and the workers open by their place in it.
  UsbLink listing;
  const std::vector<UsbAdapter> adapters = ListAdapters(listing, err);
  int status = kExitOk;
  std::optional<std::vector<UsbAdapter>> chosen;
  if (adapters.empty()) {
    status = kExitNoReply;
  } else {
    chosen = ChooseAdapters(adapters, connection, err, command, &status);
  }
  if (!chosen) {
    WipePassword(password);
    return status;
  }

  const bool rows = connection.Several() || (rows_for_one && invocation.format != OutputFormat::kTable);
  if (!rows) {
    UsbLink link;
    Report report{out, err, false, {}, connection.verbose};
    status = ConnectLink(link, err, connection, password, chosen->front(), listing);
    WipePassword(password);
    const bool logged_in = status == kExitOk;
    if (logged_in && !UsbStopRequested()) {
      status = body(link, report);
    }
    const LinkEnd end = Finish(link, err, connection.verbose, logged_in);
    if (const int signal_number = StopSignals::Received(); signal_number != 0) {
      err << "kt4ctl " << command << Tr(": stopped by ") << StopSignals::Name(signal_number)
          << StoppedLinkText(end);
      status = StopSignals::ExitStatus(signal_number);
    }
    return status;
  }

  struct AdapterWork {
    UsbAdapter adapter;
    UsbLink link;
    std::ostringstream out;  // what the body would print for one adapter: the row replaces it
    std::ostringstream err;
    int status = kExitOk;
    bool stopped = false;  // a stop signal had come before the adapter's work was done
    LinkEnd end = LinkEnd::kNotLoggedIn;
    std::vector<Cell> cells;
  };
  std::vector<std::unique_ptr<AdapterWork>> works;
  for (const UsbAdapter& adapter : *chosen) {
    works.push_back(std::make_unique<AdapterWork>());
    works.back()->adapter = adapter;
  }
  auto run = [&](AdapterWork& work) {
    Report report{work.out, work.err, true, {}, connection.verbose};
    work.status = ConnectLink(work.link, work.err, connection, password, work.adapter, listing);
    const bool logged_in = work.status == kExitOk;
    if (logged_in && !UsbStopRequested()) {
      work.status = body(work.link, report);
    }
    work.stopped = UsbStopRequested();
    work.end = Finish(work.link, work.err, connection.verbose, logged_in);
    work.cells = std::move(report.cells);
  };
  std::vector<std::thread> threads;
  for (const auto& work : works) {
    try {
      threads.emplace_back(run, std::ref(*work));
    } catch (const std::system_error&) {
      run(*work);  // no thread to be had: this adapter's turn comes on this one
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  WipePassword(password);

  std::vector<Column> columns = {
      {"adapter", TrMark("ADAPTER")}, {"status", TrMark("STATUS")}, {"result", TrMark("RESULT")}};
  columns.insert(columns.end(), value_columns.begin(), value_columns.end());
  RowWriter writer(out, invocation.format, columns);
  const int signal_number = StopSignals::Received();
  // A signal stops the command as a whole; an adapter that was done before it came keeps its result.
  int worst = signal_number != 0 ? StopSignals::ExitStatus(signal_number) : kExitOk;
  for (const auto& work : works) {
    if (work->stopped) {
      work->err << "kt4ctl " << command << Tr(": stopped by ") << StopSignals::Name(signal_number)
                << StoppedLinkText(work->end);
      work->status = StopSignals::ExitStatus(signal_number);
    }
    std::istringstream messages(work->err.str());
    for (std::string line; std::getline(messages, line);) {
      err << Printable(work->adapter.path) << ": " << line << '\n';
    }
    std::vector<Cell> row = {Cell::Text(work->adapter.path), Cell::Number(work->status),
                             Cell::Text(ResultWord(work->status))};
    work->cells.resize(value_columns.size());
    row.insert(row.end(), work->cells.begin(), work->cells.end());
    writer.Add(std::move(row));
    worst = std::max(worst, work->status);
  }
  writer.Finish();
  return worst;
}

// The device paths of the converters' adapters, one per line, from the system's list alone: the shell's
// completion of --port runs this on every TAB, and opening an adapter would raise its DTR line.
int ListAdapterPaths(std::ostream& out) {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK) {
    return kExitNoReply;
  }
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
  std::uint32_t listed = count;
  if (count != 0 && FT_GetDeviceInfoList(nodes.data(), &listed) != FT_OK) {
    return kExitNoReply;
  }
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < std::min<std::size_t>(listed, nodes.size()); ++index) {
    std::string path = serial::ListedAdapterPath(static_cast<int>(index));
    // A path that would not survive as one line of the shell's word list is not offered.
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (nodes[index].ID == kUsbAdapterId && !path.empty() && plain) {
      paths.push_back(std::move(path));
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    out << path << '\n';
  }
  return paths.empty() ? kExitNoReply : kExitOk;
}

int UsbList(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb list";
  // --paths is for the shell's completion, not for people: the help does not offer it.
  static const OptionSpec options[] = {kJsonOption, kCsvOption, {"--paths", false}};
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kUsbHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (parsed->Has("--paths")) {
    if (!parsed->positional().empty() || parsed->Has("--json") || parsed->Has("--csv")) {
      return UsageError(err, command, Tr("--paths takes nothing else"));
    }
    return ListAdapterPaths(out);
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, Tr("unexpected argument ") + parsed->positional()[0]);
  }
  UsbLink listing;
  std::vector<UsbAdapter> adapters = ListAdapters(listing, err);
  RowWriter writer(
      out, *format,
      {{"adapter", TrMark("ADAPTER")}, {"description", TrMark("DESCRIPTION")}, {"com", TrMark("COM")}});
  for (const UsbAdapter& adapter : adapters) {
    const std::string& entry = adapter.entry;
    std::optional<long> number = EntryComNumber(entry);
    std::string description = entry.substr(0, entry.rfind(", COM "));
    writer.Add({Cell::Text(entry), Cell::Text(description), number ? Cell::Number(*number) : Cell::Null()});
  }
  writer.Finish();
  return adapters.empty() ? kExitNoReply : kExitOk;
}

int UsbShow(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb show", {kJsonOption, kCsvOption}};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const OutputFormat format = invocation->format;
  return WithConnections(
      *invocation, out, err, subcommand.name, SettingsRowColumns(), [format](UsbLink& link, Report& report) {
        const usb::ConfigRead read = ReadSettings(link, report.err, report.verbose);
        // What was read is printed, also by a read cut short; a setting missing fails the command.
        std::vector<std::string> shown = ShownValues(read.values);
        std::vector<Cell> row;
        for (const std::string& value : shown) {
          row.push_back(!value.empty()                   ? Cell::Text(value)
                        : format == OutputFormat::kTable ? Cell::Text(Tr(kNotReadText))
                                                         : Cell::Null());
        }
        if (report.row) {
          const std::size_t count = kSettingCount - read.Missing().size();
          row.push_back(Cell::Text(std::to_string(count) + "/" + std::to_string(kSettingCount)));
          report.cells = std::move(row);
        } else {
          WriteRecord(report.out, format, SettingsColumns(), row);
        }
        SayUnread(read, report.err);
        if (read.stop != usb::ExchangeStop::kNone) {
          return SayStop(report.err, read.stop, read.failure);
        }
        return read.Complete() ? kExitOk : kExitNoReply;
      });
}

int UsbSet(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb set",
                              {{"--ip", true},
                               {"--mask", true},
                               {"--gateway", true},
                               {"--dhcp", true},
                               {"--ethernet-speed", true},
                               {"--profile", true},
                               kForceOption,
                               kJsonOption,
                               kCsvOption}};
  const std::string command = subcommand.name;
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const ParsedArgs& parsed = invocation->parsed;
  // The values given, checked before anything is sent.
  std::optional<std::string> addresses[3];
  const SettingIndex address_settings[] = {kSettingIp, kSettingSubmask, kSettingGateway};
  bool any_address = false;
  for (int i = 0; i < 3; ++i) {
    const char* option = kSettingNames[address_settings[i]].option;
    if (std::optional<std::string> text = parsed.Value(option)) {
      std::optional<std::uint32_t> address = ParseIpv4Address(*text);
      if (!address) {
        return UsageError(err, command,
                          std::string(option) + Tr(": not an IPv4 address: ") + QuotedValue(*text));
      }
      addresses[i] = AddpFormatIpv4(*address);
      any_address = true;
    }
  }
  std::optional<int> dhcp, speed, profile;
  if (std::optional<std::string> text = parsed.Value("--dhcp")) {
    if (!(dhcp = ParseDhcpChoice(*text))) {
      return UsageError(err, command, Tr("--dhcp: on or off"));
    }
  }
  if (std::optional<std::string> text = parsed.Value("--ethernet-speed")) {
    if (!(speed = ParseEthernetSpeedChoice(*text))) {
      return UsageError(err, command, Tr("--ethernet-speed: auto, 10 or 100"));
    }
  }
  if (std::optional<std::string> text = parsed.Value("--profile")) {
    if (!(profile = ParseProfileChoice(*text))) {
      return UsageError(err, command, Tr("--profile: not a serial port profile: ") + QuotedValue(*text));
    }
  }
  if (!any_address && !dhcp && !speed && !profile) {
    return UsageError(err, command, Tr("give at least one setting to change"));
  }
  const char* kAddressesNeedDhcpOff = Tr("addresses are written only with DHCP off: add --dhcp off");
  if (any_address && dhcp && *dhcp != usb::kDhcpOff) {
    return UsageError(err, command, kAddressesNeedDhcpOff);
  }
  if (addresses[0] && invocation->connection.Several()) {
    return UsageError(err, command,
                      Tr("--ip with several adapters would give every converter the same address; give each "
                         "its own with one --port"));
  }
  const bool force = parsed.Has("--force");
  return WithConnections(
      *invocation, out, err, command, {},
      [&](UsbLink& link, Report& report) {
        std::ostream& err = report.err;
        const usb::ConfigRead read = ReadSettings(link, err, report.verbose);
        std::optional<usb::ConfigSelection> selection = read.values;
        std::string* fields[] = {&selection->ip, &selection->submask, &selection->gateway};
        for (int i = 0; i < 3; ++i) {
          if (addresses[i]) {
            *fields[i] = *addresses[i];
          }
        }
        selection->dhcp = dhcp.value_or(selection->dhcp);
        selection->ethernet_speed = speed.value_or(selection->ethernet_speed);
        selection->profile = profile.value_or(selection->profile);
        // A write sends every setting: one the read did not give would be overwritten with a guess.
        if (std::vector<SettingIndex> unknown = UnknownForWrite(*selection); !unknown.empty()) {
          err << "kt4ctl " << command
              << Tr(": nothing was written: these settings could not be read from the ")
              << Tr("converter and are not given:");
          for (SettingIndex index : unknown) {
            err << ' ' << Tr(kSettingNames[index].heading) << " (" << kSettingNames[index].option << ')'
                << (index == unknown.back() ? "" : ",");
          }
          err << '\n';
          return read.stop != usb::ExchangeStop::kNone ? SayStop(err, read.stop, read.failure) : kExitNoReply;
        }
        // A read cut short leaves the console where no write can follow.
        if (read.stop != usb::ExchangeStop::kNone) {
          err << "kt4ctl " << command << Tr(": nothing was written\n");
          return SayStop(err, read.stop, read.failure);
        }
        if (any_address && selection->dhcp != usb::kDhcpOff) {
          // The write would leave the addresses out and still report success.
          return UsageError(err, command,
                            std::string(kAddressesNeedDhcpOff) + Tr(" (the converter's DHCP is on)"));
        }
        if (int checked =
                CheckBeforeSending(usb::CheckConfigSelection(*selection), force, nullptr, err, command);
            checked != kExitOk) {
          return checked;
        }
        return WriteConfiguration(link, *selection, report.out, err, report.verbose);
      },
      true);
}

int UsbInfo(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb info", {kJsonOption, kCsvOption}, 0, 1, Tr("give one query")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  std::size_t query = 0;
  if (!invocation->parsed.positional().empty()) {
    const std::string& name = invocation->parsed.positional()[0];
    auto found = std::find_if(std::begin(kInfoNames), std::end(kInfoNames),
                              [&](const char* n) { return EqualsIgnoringCase(name, n); });
    if (found == std::end(kInfoNames)) {
      return UsageError(err, subcommand.name,
                        Tr("the query is device, ethernet, network, uptime or permissions"));
    }
    query = static_cast<std::size_t>(found - std::begin(kInfoNames));
  }
  const OutputFormat format = invocation->format;
  return WithConnections(
      *invocation, out, err, subcommand.name, {{"lines", TrMark("LINES")}},
      [&](UsbLink& link, Report& report) {
        const usb::InfoResult info = usb::ConsoleExchange(link, HooksFor(report.err, report.verbose))
                                         .RunInfoQuery(usb::kInfoQueries[query]);
        if (info.outcome != usb::InfoOutcome::kListed) {
          // As the dialog: a failed query, or "Error" in its reply, drops the link.
          if (info.outcome == usb::InfoOutcome::kLoggedOut) {
            Say(report.err, Text(res::IDS_CONSOLE_LOGGED_OUT));
          } else {
            SayLinkFailure(report.err, info.failure);
          }
          UsbCloseLink(link);
          return kExitNoReply;
        }
        const std::vector<std::string>& lines = info.lines;
        if (report.row) {
          // One row per adapter: the lines in one field, apart as a table shows them, one per line elsewhere.
          std::string joined;
          for (const std::string& listed : lines) {
            const std::string line = listed.starts_with(' ') ? listed.substr(1) : listed;
            joined += (joined.empty() ? "" : format == OutputFormat::kTable ? " | " : "\n") + line;
          }
          report.cells = {Cell::Text(joined)};
          return kExitOk;
        }
        std::ostream& out = report.out;
        RowWriter writer(out, format, {{"line", TrMark("LINE")}});
        for (const std::string& listed : lines) {
          // The dialog's list puts one space before each line.
          std::string line = listed.starts_with(' ') ? listed.substr(1) : listed;
          if (format == OutputFormat::kTable) {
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
  const UsbCommand subcommand{"usb save", {}, 1, 1, Tr("give one FILE")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::string path = invocation->parsed.positional()[0];
  if (invocation->connection.Several()) {
    return UsageError(err, subcommand.name, Tr("FILE holds one converter's settings: give one --port"));
  }
  return WithConnections(*invocation, out, err, subcommand.name, {}, [&](UsbLink& link, Report& report) {
    std::ostream& err = report.err;
    const usb::ConfigRead read = ReadSettings(link, err, report.verbose);
    // A file with gaps would pass for a backup: the old file stays as it was.
    if (!read.Complete() || read.stop != usb::ExchangeStop::kNone) {
      err << Tr("kt4ctl: nothing was saved, the file is left as it was: the converter's replies did not "
                "give: ")
          << MissingNames(read) << '\n';
      return read.stop != usb::ExchangeStop::kNone ? SayStop(err, read.stop, read.failure) : kExitNoReply;
    }
    usb::FileResult saved = usb::WriteConfigFile(path, usb::FormatConfigFile(FileValues(read.values)));
    if (!saved.ok()) {
      err << Tr("kt4ctl: cannot write ") << Printable(path) << ": " << FileFailureReason(saved) << "\n";
      return kExitUsage;
    }
    return kExitOk;
  });
}

int UsbLoad(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb load", {kForceOption, kJsonOption, kCsvOption}, 1, 1, Tr("give one FILE")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::string path = invocation->parsed.positional()[0];
  std::string bytes;
  if (usb::FileResult loaded = usb::ReadConfigFile(path, &bytes); !loaded.ok()) {
    err << Tr("kt4ctl: cannot read ") << Printable(path) << ": " << FileFailureReason(loaded) << "\n";
    return kExitUsage;
  }
  // The whole file is checked before anything is opened; a gap is never filled from the converter.
  const usb::ConfigFileLines lines = usb::ReadConfigFileLines(bytes);
  const usb::LoadedConfig loaded = usb::SelectionFromFile(lines);
  if (int checked = CheckBeforeSending(loaded.problems, invocation->parsed.Has("--force"), &lines, err,
                                       subcommand.name);
      checked != kExitOk) {
    return checked;
  }
  if (loaded.selection.dhcp == usb::kDhcpOff && invocation->connection.Several()) {
    return UsageError(err, subcommand.name,
                      Tr("the file gives a static address (DHCP Off), which several converters cannot share: "
                         "load it on one --port"));
  }
  return WithConnections(
      *invocation, out, err, subcommand.name, {},
      [&](UsbLink& link, Report& report) {
        return WriteConfiguration(link, loaded.selection, report.out, report.err, report.verbose);
      },
      true);
}

}  // namespace

int Usb(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Tr(kUsbHelp);
    return kExitUsage;
  }
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "--help" || sub == "-h") {
    out << Tr(kUsbHelp);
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
  return UsageError(err, "usb", Tr("unknown subcommand ") + sub);
}

}  // namespace kt4::cli
