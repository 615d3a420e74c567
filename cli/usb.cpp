// kt4ctl usb: the USB dialog's exchanges with the converter's command line, one subcommand each, and the
// help that they share.
#include <utility>

#include "cli/command.h"
#include "cli/common.h"
#include "cli/usb_commands.h"
#include "cli/usb_session.h"

namespace kt4::cli {

// The raw string needs the delimiter help because the text itself holds a closing parenthesis
// followed by a quote, after the words not read; a plain raw string would end there. Usb passes
// the text through Tr when it prints it, so the constant keeps the untranslated form. The exit
// statuses and options described here are kept by the subcommands' own functions, and a change to
// one of those has to be made here too.
const char* const kUsbHelp = TrMark(R"help(Usage: kt4ctl usb list [--json | --csv]
       kt4ctl usb show [--json | --csv] CONNECTION
       kt4ctl usb set [--ip ADDR] [--mask MASK] [--gateway ADDR] [--dhcp on|off]
                      [--ethernet-speed auto|10|100] [--profile NAME] [--force] [--json | --csv]
                      [--no-journal] CONNECTION
       kt4ctl usb info [device|ethernet|network|uptime|permissions] [--json | --csv] CONNECTION
       kt4ctl usb save FILE CONNECTION
       kt4ctl usb load FILE [--force] [--json | --csv] [--no-journal] CONNECTION
       kt4ctl usb undo [--id ID] [--yes] [--force] [--no-journal] CONNECTION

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
  undo   writes back the six settings that the newest change through the adapter (or the
         change --id ID) replaced, as kt4ctl history lists them. It reads the converter first:
         when it holds what the change wrote, the undo writes the old settings; when it holds
         the old ones still (the converter takes a change when it restarts), writing them
         replaces the pending change; anything else, or a change refused, not written whole
         or whose outcome is unknown, is asked about first on the terminal. --yes answers yes;
         without a terminal on standard input a question is answered no: nothing is written
         (exit 1). A change that recorded no previous settings cannot be undone (exit 64)

set, load and undo record each write in the journal of changes (kt4ctl history) before its
first line goes out: the six settings as read just before it, those written, the adapter's
device path, and then what became of each setting. A journal that cannot be written stops the
write before anything is sent (exit 64), naming its path and the system's error; --no-journal
writes without recording (standard error says so; load then reads nothing first).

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
FILE cannot be read or written or holds no valid configuration, a configuration that would not
be sent, no such change to undo, and a journal of changes that cannot be read or written;
128 + N stopped by signal N.
)help");

namespace {

// The subcommands, in the order the help lists them.
using Subcommand = int (*)(const Args&, std::ostream&, std::ostream&);
// Usb searches this table from the front. The names are all different, so their order does not
// affect which function is found. A new subcommand needs a row here to be reachable, and a place
// in kUsbHelp and in the summary of kUsbCommand to be seen, since neither text is built from the
// table.
constexpr std::pair<const char*, Subcommand> kSubcommands[] = {
    {"list", UsbList}, {"show", UsbShow}, {"set", UsbSet},  {"info", UsbInfo},
    {"save", UsbSave}, {"load", UsbLoad}, {"undo", UsbUndo}};

// Picks the function by the first argument and hands it the others. For usb set --ip ADDR, args
// holds set, --ip and ADDR; sub is set, rest is --ip and ADDR, and UsbSet gets rest with both
// streams. The options are not looked at here, so a wrong one is left to the subcommand to report.
int Usb(const Args& args, std::ostream& out, std::ostream& err) {
  // Has to come first: args[0] and args.begin() + 1 below are not valid on an empty list. A
  // missing subcommand is a usage error, so the help goes to standard error and leaves standard
  // output empty for a script that reads it.
  if (args.empty()) {
    err << Tr(kUsbHelp);
    return kExitUsage;
  }
  const std::string& sub = args[0];
  // A copy without the subcommand's name, so that the function does not take the name for an
  // argument of its own. It is empty when nothing follows, as in usb list.
  Args rest(args.begin() + 1, args.end());
  // Help that was asked for is a result: it goes to standard output with status 0. Only the first
  // argument is tested, so usb show --help goes past this test, and UsbShow receives --help in
  // rest.
  if (sub == "--help" || sub == "-h") {
    out << Tr(kUsbHelp);
    return kExitOk;
  }
  // As sub is a std::string, the comparison is of the characters and not of pointers. It takes the
  // whole name in its exact case: neither sho nor Show finds show.
  for (const auto& [name, run] : kSubcommands) {
    if (sub == name) {
      // The subcommand's status is returned unchanged, so the 128 plus the signal's number that
      // the help describes reaches the caller as it is.
      return run(rest, out, err);
    }
  }
  // An option put before the subcommand ends here too: usb --json list is refused with --json
  // named as the unknown subcommand.
  return UsageError(err, "usb", Tr("unknown subcommand ") + sub);
}

}  // namespace

// Usb is local to this file, and this entry is how the rest of the program reaches it. The summary
// takes two lines because the list of subcommands fills the first; the spaces that start the
// second are part of the text and set the description in its column.
const Command kUsbCommand{"usb", TrMark(R"(  usb list|show|set|info|save|load|undo
                             the converter's command line through its USB cable
)"),
                          Usb};

}  // namespace kt4::cli
