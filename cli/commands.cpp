// kt4ctl's top level: the command names, the overall help and the version.
#include <utility>

#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"

#ifndef KT4_VERSION
#error "KT4_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace kt4::cli {

namespace {

constexpr const char* kUsage = TrMark(R"(Usage: kt4ctl COMMAND [OPTIONS]

Finds and configures KT4 converters on the local network, or one through its USB cable, as the
KT4Config window does, for scripts and for sites with many converters.

Commands:
  search                     list the converters that answer a discovery request, one row
                             each with its settings (search --csv > site.csv keeps a site)
  info MAC...                converters' network details
  set MAC... --dhcp          switch converters to DHCP
  set MAC --ip A --mask M [--gateway G]
                             give a converter a static address
  reboot MAC... [--wait]     restart converters (and wait until they answer again);
  reboot --file LIST.csv     also those of a list, one MAC per row
  apply FILE.csv [--dry-run] give converters the settings of a file's rows (search --csv
                             writes one), sending only what differs
  usb list|show|set|info|save|load
                             the converter's command line through its USB cable

Commands on several converters work them all at once (up to 256 requests in flight) and print
one result line per converter or row as it finishes.

Run 'kt4ctl COMMAND --help' for a command's options. Output for a person is a table; --json
gives one JSON object per line and --csv a header line and rows, for programs. Passwords come
from --password-file FILE, the variable KT4_PASSWORD, or the terminal; never from the command
line.

Exit status: 0 done, 1 refused by the converter, 2 no reply or link failure (for search also
replies that this computer dropped), 64 usage (a wrong command line, or a file named on it that
cannot be read, written or used, or a MAC that two converters answer with).

  --help      show this text
  --version   show the version
)");

// After the usage: what programs may rely on. Its own entry, so that the usage's stays as it is.
constexpr const char* kInterfaceNote = TrMark(R"(
For programs: the JSON keys and CSV headers, the result words of the rows (done, refused,
no-reply, ...) and the exit statuses are a stable interface with a version of its own, which
the option --version --json prints beside the program's: a later version keeps each of them
with its meaning, and raises the interface version when it adds one. Messages, and the
settings shown beside a result, are for people, in the locale's language.
)");

void WriteUsage(std::ostream& to) {
  to << Tr(kUsage) << Tr(kInterfaceNote);
}

// --version, and with --json one object for programs: the program's version and kInterfaceVersion.
int WriteVersion(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1) {
    out << "kt4ctl " << Version() << '\n';
    return kExitOk;
  }
  if (args.size() == 2 && args[1] == "--json") {
    out << "{\"program\":\"kt4ctl\",\"version\":" << JsonString(Version())
        << ",\"interface\":" << kInterfaceVersion << "}\n";
    return kExitOk;
  }
  err << Tr("kt4ctl: --version takes --json only, not ") << args[1] << Tr("\nTry 'kt4ctl --help'.\n");
  return kExitUsage;
}

}  // namespace

const char* Version() {
  return KT4_VERSION;
}

int Main(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    WriteUsage(err);
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    WriteUsage(out);
    return kExitOk;
  }
  if (command == "--version") {
    return WriteVersion(args, out, err);
  }
  using Command = int (*)(const Args&, std::ostream&, std::ostream&);
  static const std::pair<const char*, Command> kCommands[] = {
      {"search", Search}, {"info", Info}, {"set", Set}, {"reboot", Reboot}, {"apply", Apply}, {"usb", Usb}};
  Args rest(args.begin() + 1, args.end());
  for (const auto& [name, run] : kCommands) {
    if (command == name) {
      return run(rest, out, err);
    }
  }
  err << Tr("kt4ctl: unknown command ") << command << Tr("\nTry 'kt4ctl --help'.\n");
  return kExitUsage;
}

}  // namespace kt4::cli
