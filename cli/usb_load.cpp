// kt4ctl usb load: a file's settings, checked whole, written to the converter as the dialog writes them.
#include <string>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_record.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "cli/usb_values.h"
#include "usb/config_check.h"
#include "usb/config_file.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

int UsbLoad(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{
      "usb load", {kForceOption, kJsonOption, kCsvOption, kNoJournalOption}, 1, 1, Tr("give one FILE")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::string path = invocation->parsed.positional()[0];
  std::string bytes;
  if (usb::FileResult loaded = usb::ReadConfigFile(path, &bytes); !loaded.ok()) {
    err << TrFill("kt4ctl: cannot read %s: %s\n", {Printable(path), FileFailureReason(loaded)});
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
  const JournalChoice journal_choice = ChooseJournal(invocation->parsed, subcommand.name, err);
  return WithConnections(
      *invocation, out, err, subcommand.name, {},
      [&](UsbLink& link, Report& report) {
        // The journal's `before`: the settings as the converter holds them just before the write. A read
        // cut short leaves the console where no write can follow.
        std::optional<usb::ConfigSelection> as_read;
        if (journal_choice.on) {
          const usb::ConfigRead read = ReadSettings(link, report.err, report.verbose);
          if (read.stop != usb::ExchangeStop::kNone) {
            report.err << "kt4ctl " << subcommand.name << Tr(": nothing was written\n");
            return SayStop(report.err, read.stop, read.failure);
          }
          as_read = read.values;
        }
        return WriteRecorded(link, report, loaded.selection, as_read, journal_choice, subcommand.name);
      },
      true);
}

}  // namespace kt4::cli
