// A USB command's session with the converter's console: the connection options (--port, --all, --user,
// --password-file, --speed, --format, --verbose), the console's password read once, the login as the
// dialog's "Połącz" makes it, the exchanges on the logged-in link, and the logout that ends it.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/format.h"
#include "usb/config.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"

namespace kt4::cli {

// The help of every usb command (usb.cpp): one text, as usb --help shows it.
extern const char* const kUsbHelp;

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
                                             std::ostream& out, std::ostream& err, int* status);

// The console's password, read once for every adapter, and checked as the console would take it.
// kExitOk, or the status after a message.
int ReadConsolePassword(const Connection& connection, std::ostream& err, const std::string& command,
                        std::string* password);

// A logged-in link to `chosen`, as the dialog's "Połącz" makes it, from the device-info list that
// `listing` holds. kExitOk, or the status after its message.
int ConnectLink(UsbLink& link, std::ostream& err, const Connection& connection, const std::string& password,
                const UsbAdapter& chosen, const UsbLink& listing);

// How a command's link ended, as far as the console's login goes.
enum class LinkEnd {
  kNotLoggedIn,  // the command never logged in
  kLoggedOut,    // the console confirmed the logout
  kMayBeLoggedIn,
};

// The message of a command that a signal stopped, by how its link ended: "stopped by SIGINT; the console
// was logged out and the port closed".
std::string StoppedText(int signal, LinkEnd end);

// Logs out (the console is left at its login) and closes the link. `logged_in`: the command's login had
// succeeded. Only a logout that the console confirmed counts; otherwise a warning says that it may still
// be logged in. A link that failed is closed already: nothing more goes out on it, so that a line it may
// have left half typed is never ended.
LinkEnd Finish(UsbLink& link, std::ostream& err, bool verbose, bool logged_in);

// The hooks of one adapter's exchanges: the traffic with --verbose, and a stop between lines when a
// signal came (unless `stoppable` is false: the logout after a signal must still go out).
usb::ConsoleHooks HooksFor(std::ostream& err, bool verbose, bool stoppable = true);

// The dialog's configuration read. What it read is kept also when it ended early (the link failed, the
// console was found logged out or gave no prompt, a stop): the caller uses it, names what is missing
// (ConfigRead::Missing) and then why the read stopped (SayStop).
usb::ConfigRead ReadSettings(UsbLink& link, std::ostream& err, bool verbose);

// The dialog's write of a selection. The exit status: refused (the converter's line is on standard
// error), or no reply or a failed link; either way, and after a stop, what the converter holds is named.
// `result`, when given, receives what the write did to each setting.
int WriteConfiguration(UsbLink& link, const usb::ConfigSelection& selection, std::ostream& out,
                       std::ostream& err, bool verbose, usb::WriteResult* result = nullptr);

}  // namespace kt4::cli
