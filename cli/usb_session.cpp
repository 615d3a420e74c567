/*
 * Takes a USB command from its arguments to a logged-in link and back to a closed port.
 * StartUsbCommand checks the whole command line, ReadConsolePassword obtains and checks the
 * password, ConnectLink logs in, ReadSettings and WriteConfiguration work on the link, and Finish
 * logs out and closes. Bad input is turned away before a port is opened. The password is held in
 * several places on the way, and each copy has a point where it is overwritten. Finish has to
 * follow ConnectLink even when the login failed, because the port may be open by then.
 */
#include "cli/usb_session.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "addp/addp.h"
#include "cli/common.h"
#include "cli/kt4ctl.h"
#include "cli/password.h"
#include "cli/usb_messages.h"
#include "platform/base/stop_signals.h"
#include "res/resource.h"

namespace kt4::cli {

namespace {

// StartUsbCommand puts these ahead of a subcommand's own options, so a subcommand lists only what
// it adds. --port alone carries the third flag, and it is the one read as a list of values.
const OptionSpec kConnectionOptions[] = {{"--port", true, true},    {"--all", false},  {"--user", true},
                                         {"--password-file", true}, {"--speed", true}, {"--format", true},
                                         {"--verbose", false}};

// The console's traffic on standard error, line by line (--verbose); the exchange has masked the
// password already.
void ShowTraffic(std::ostream& err, const std::string& text) {
  std::size_t start = 0;
  // Both \r and \n end a piece, and empty pieces are dropped. For "ab\r\n" the first pass prints
  // "ab", the second finds an empty piece at 3, and the third starts at 4, the text's length,
  // finds no line end and leaves the loop.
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

// The adapter's rate for --speed: the number ("9600") or the dialog's entry ("9600 bit/s").
std::optional<unsigned> BaudRateOf(std::string_view text) {
  // kBaudRates and kBaudLabels run in parallel, so one index serves both. The number must match
  // exactly ("09600" finds nothing), while the label may be in any letter case.
  for (std::size_t i = 0; i < usb::kBaudRates.size(); ++i) {
    if (text == std::to_string(usb::kBaudRates[i]) || EqualsIgnoringCase(text, usb::kBaudLabels[i])) {
      return usb::kBaudRates[i];
    }
  }
  return std::nullopt;
}

// Built from the table BaudRateOf searches, so the usage error names just the rates that are
// accepted.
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
  // The password gets the same limit in ReadConsolePassword. Both messages spell the number out,
  // so they have to change together with kUsbMaxLoginChars.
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
  // Without --speed or --format the Connection keeps the values it was created with.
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
    // Only ASCII letters are raised, whatever the locale, so "8n1" is looked up as "8N1".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    connection.format = usb::FindFormat(upper);
    // ConnectLink reads through this pointer without a test, so a null must not leave this
    // function.
    if (connection.format == nullptr) {
      UsageError(err, command, Tr("--format: 8N1, 8N2, 8E1 or 8O1"));
      return std::nullopt;
    }
  }
  return connection;
}

}  // namespace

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
  // *status already holds kExitUsage here, so each early return below needs only its message. It
  // keeps that value on success too, so a caller reads it only when nullopt came back.
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, subcommand.name);
  if (!format) {
    return std::nullopt;
  }
  const std::vector<std::string>& positional = parsed->positional();
  // The range test below would catch this as well, but here the message can name the stray
  // argument.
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
  // positional refers into *parsed, so it must not be used once this line has moved the arguments
  // out.
  return UsbInvocation{std::move(*parsed), *format, std::move(*connection)};
}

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
  // The lines are built only for the verdict on them. They hold another copy of the password,
  // which is overwritten at once.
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
  // *password is left untouched on a refusal, and the text that was read is overwritten before its
  // memory is given back. On success the text moves to the caller, who then has to wipe it.
  if (!refusal.empty()) {
    std::fill(read->begin(), read->end(), '\0');
    return UsageError(err, command, refusal);
  }
  *password = std::move(*read);
  return kExitOk;
}

int ConnectLink(UsbLink& link, std::ostream& err, const Connection& connection, const std::string& password,
                const UsbAdapter& chosen, const UsbLink& listing) {
  // The link takes over the list that `chosen` was picked from, so that the adapter's place in it
  // still holds; the adapters are not listed again here.
  link.nDeviceCount = listing.nDeviceCount;
  link.pDeviceList = listing.pDeviceList;
  link.nBaudRate = connection.baud_rate;
  link.nDataBits = FT_BITS_8;
  link.nStopBits = connection.format->stop_bits;
  link.nParity = connection.format->parity;
  link.strUser = connection.user;
  // The link needs a copy of its own, because with one adapter the runner wipes the original as
  // soon as this function returns. Finish overwrites this copy.
  link.strPassword = password;
  const usb::ConnectResult result =
      usb::UsbConnect(link, chosen.entry, chosen.path, HooksFor(err, connection.verbose));
  // A login the console turned down gives kExitRefused and unusable login text gives kExitUsage.
  // The other failures give kExitNoReply, and the last four share the link failure message after
  // the switch.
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

std::string StoppedText(int signal, LinkEnd end) {
  const char* name = StopSignals::Name(signal);
  switch (end) {
    case LinkEnd::kLoggedOut:
      return TrFill("stopped by %s; the console was logged out and the port closed", {name});
    case LinkEnd::kMayBeLoggedIn:
      return TrFill("stopped by %s; the port was closed; the console may still be logged in", {name});
    case LinkEnd::kNotLoggedIn:
      break;
  }
  return TrFill("stopped by %s; the port was closed", {name});
}

LinkEnd Finish(UsbLink& link, std::ostream& err, bool verbose, bool logged_in) {
  // The worse case is assumed until a logout is confirmed, so the message after a stop never
  // claims more than is known.
  LinkEnd end = logged_in ? LinkEnd::kMayBeLoggedIn : LinkEnd::kNotLoggedIn;
  // The open port is tested, not logged_in: a login that failed halfway can leave the port open,
  // and the console then gets a logout as well.
  if (link.hDevice != 0) {
    // The stop hook is left out. After a signal UsbStopRequested is already true, and with the
    // hook set it would stop the logout too.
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
  // The close comes last because the logout needs the open port.
  UsbCloseLink(link);
  // clear() only sets the length to zero, so the characters are overwritten first.
  std::fill(link.strPassword.begin(), link.strPassword.end(), '\0');
  link.strPassword.clear();
  return end;
}

usb::ConsoleHooks HooksFor(std::ostream& err, bool verbose, bool stoppable) {
  usb::ConsoleHooks hooks;
  if (verbose) {
    // The hook keeps a reference to err, so the stream must outlive the exchange that uses these
    // hooks.
    hooks.log = [&err](const usb::ConsoleTraffic& traffic) { ShowTraffic(err, traffic.text); };
  }
  if (stoppable) {
    hooks.stop = [] { return UsbStopRequested(); };
  }
  return hooks;
}

// The read may come back partial, so the caller has to look at its stop and at Complete() before
// relying on the values.
usb::ConfigRead ReadSettings(UsbLink& link, std::ostream& err, bool verbose) {
  return usb::ConsoleExchange(link, HooksFor(err, verbose)).ReadConfiguration();
}

int WriteConfiguration(UsbLink& link, const usb::ConfigSelection& selection, std::ostream& out,
                       std::ostream& err, bool verbose, usb::WriteResult* result_out) {
  const usb::WriteResult result =
      usb::ConsoleExchange(link, HooksFor(err, verbose)).WriteConfiguration(selection);
  // Handed over before any return, so the journal gets the outcome of a failed write too.
  if (result_out != nullptr) {
    *result_out = result;
  }
  int status = kExitOk;
  // A refusal brings its own text and status. kStopped prints nothing and leaves the status alone,
  // because the runner replaces it with the signal's.
  if (result.stop == usb::ExchangeStop::kRefused) {
    Say(err, result.refusal);
    status = kExitRefused;
  } else if (result.stop != usb::ExchangeStop::kNone && result.stop != usb::ExchangeStop::kStopped) {
    status = SayStop(err, result.stop, result.failure);
  }
  // Complete() decides the result, not the stop: once it is true the command reports the
  // configuration as saved and gives kExitOk, whatever status was set above.
  if (!result.Complete()) {
    ReportWriteOutcome(result, err);
    return status;
  }
  out << Text(res::IDS_CONFIG_SAVED) << '\n';
  return kExitOk;
}

}  // namespace kt4::cli
