// kt4ctl's top level: the command table, the overall help and the version.
#include "cli/command.h"
#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"

#ifndef KT4_VERSION
#error "KT4_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace kt4::cli {

namespace {

// The usage's beginning and end; the commands' lines come between them, from the command table.
constexpr const char* kUsageHead = TrMark(R"(Usage: kt4ctl COMMAND [OPTIONS]

Finds and configures KT4 converters on the local network, or one through its USB cable, as the
KT4Config window does, for scripts and for sites with many converters.

Commands:
)");
// The text opens with a line end of its own. Each summary already ends its last line, so this
// leaves an empty line between the last command and the paragraph.
constexpr const char* kUsageTail = TrMark(R"(
Commands on several converters work them all at once (up to 256 requests in flight) and print
one result line per converter or row as it finishes.

Run 'kt4ctl COMMAND --help' for a command's options. Output for a person is a table; --json
gives one JSON object per line and --csv a header line and rows, for programs. Passwords come
from --password-file FILE, the variable KT4_PASSWORD, or the terminal; never from the command
line.

Every change that set, apply, undo, usb set, usb load and usb undo send is recorded first in the
journal of changes, $XDG_STATE_HOME/KT4Config/changes.jsonl (~/.local/state/KT4Config/ when
the variable is unset, empty or not an absolute path): 'kt4ctl history' lists it, 'kt4ctl undo'
and 'kt4ctl usb undo' put a change's previous settings back. A change that cannot be recorded is
not sent, unless --no-journal is given.

Exit status: 0 done, 1 refused by the converter, 2 no reply or link failure (for search also
replies that this computer dropped), 64 usage (a wrong command line, or a file named on it that
cannot be read, written or used, or a MAC that two converters answer with, or a journal of
changes that cannot be written: nothing sent).

  --help      show this text
  --version   show the version
)");

// The commands, in the order the usage lists them.
constexpr const Command* kCommands[] = {&kSearchCommand, &kInfoCommand,    &kSetCommand,  &kRebootCommand,
                                        &kApplyCommand,  &kHistoryCommand, &kUndoCommand, &kUsbCommand};

// After the usage: what programs may rely on. Its own entry, so that the usage's stays as it is.
constexpr const char* kInterfaceNote = TrMark(R"(
For programs: the JSON keys and CSV headers, the result words of the rows (done, refused,
no-reply, ...), the lines of history --json and the exit statuses are a stable interface
with a version of its own, which the option --version --json prints beside the program's: a
later version keeps each of them with its meaning, and raises the interface version when it
adds one. Messages, and the settings shown beside a result, are for people, in the locale's
language.
)");

// The pieces are compile-time constants that are only marked for translation, so each goes through
// Tr here, when the language is known. Their line ends are part of the texts; nothing is added
// between them.
void WriteUsage(std::ostream& to) {
  to << Tr(kUsageHead);
  for (const Command* command : kCommands) {
    to << Tr(command->summary);
  }
  to << Tr(kUsageTail) << Tr(kInterfaceNote);
}

// --version, and with --json one object for programs: the program's version and kInterfaceVersion.
int WriteVersion(const Args& args, std::ostream& out, std::ostream& err) {
  // Unlike a command's run, this gets the whole list with "--version" still at args[0], so a size
  // of 1 means that no option follows.
  if (args.size() == 1) {
    out << "kt4ctl " << Version() << '\n';
    return kExitOk;
  }
  if (args.size() == 2 && args[1] == "--json") {
    // The version is a JSON string and goes through JsonString; the interface version is written
    // bare, as a number.
    out << "{\"program\":\"kt4ctl\",\"version\":" << JsonString(Version())
        << ",\"interface\":" << kInterfaceVersion << "}\n";
    return kExitOk;
  }
  err << TrFill("kt4ctl: --version takes --json only, not %s\nTry 'kt4ctl --help'.\n", {args[1]});
  return kExitUsage;
}

}  // namespace

// The text is fixed when the program is built, so the pointer stays valid for the whole run and
// nobody frees it.
const char* Version() {
  return KT4_VERSION;
}

// `args` starts with the command, not with the program's name. The value returned is the exit
// status.
int Main(const Args& args, std::ostream& out, std::ostream& err) {
  // This must come before args[0] is read. The usage goes to `err` with a failing status here, but
  // to `out` with success when it was asked for, so a script's output is not mixed with help it
  // did not request.
  if (args.empty()) {
    WriteUsage(err);
    return kExitUsage;
  }
  const std::string& command = args[0];
  // These words and --version are matched before the table, so a command with one of these names
  // would never be reached.
  if (command == "--help" || command == "-h" || command == "help") {
    WriteUsage(out);
    return kExitOk;
  }
  if (command == "--version") {
    return WriteVersion(args, out, err);
  }
  // A copy without the command's name: "set --wait" hands over just "--wait", and a command given
  // alone gets an empty list.
  const Args rest(args.begin() + 1, args.end());
  for (const Command* entry : kCommands) {
    // The whole name has to match, case included; a shortened "hist" falls through to the unknown
    // command message.
    if (command == entry->name) {
      return entry->run(rest, out, err);
    }
  }
  err << TrFill("kt4ctl: unknown command %s\nTry 'kt4ctl --help'.\n", {command});
  return kExitUsage;
}

}  // namespace kt4::cli
