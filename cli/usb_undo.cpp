// kt4ctl usb undo: the newest USB change through an adapter put back: the six settings it replaced
// written as usb load writes a file's, after a read of what the converter holds now.
#include <optional>
#include <string>

#include "cli/change_journal.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_record.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "journal/usb/record.h"
#include "usb/config_check.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

namespace {

// On the logged-in link of `port`: the change found, checked, compared with what the converter holds
// now, asked about where in doubt, and its `before` written.
int UndoOn(UsbLink& link, Report& report, const journal::History& history, const UsbInvocation& invocation,
           const JournalChoice& journal_choice, const std::string& command) {
  std::ostream& err = report.err;
  const std::optional<std::string> id = invocation.parsed.Value("--id");
  const journal::Change* change =
      id ? journal::FindChange(history.changes, *id) : journal::NewestUsbChange(history.changes, report.port);
  if (change == nullptr) {
    err << "kt4ctl " << command << ": "
        << (id ? TrFill("the journal of changes holds no change %s", {Printable(*id)})
               : TrFill("the journal of changes holds no USB change through %s", {Printable(report.port)}))
        << '\n';
    return kExitUsage;
  }
  if (change->entry.road() != journal::Road::kUsb) {
    err << "kt4ctl " << command << ": "
        << TrFill("change %s was made on the network road: kt4ctl undo MAC --id %s puts it back",
                  {change->entry.id, change->entry.id})
        << '\n';
    return kExitUsage;
  }
  TellChange(*change, command, err);
  const journal::UsbWrite& write = std::get<journal::UsbWrite>(change->entry.write);
  const journal::UndoPlan possible = journal::PlanUsbUndo(*change, std::nullopt);
  const std::optional<usb::ConfigSelection> selection =
      write.before ? journal::SelectionOf(*write.before) : std::nullopt;
  if (!possible.possible || !selection) {
    const std::string why = possible.possible
                                ? Tr("a list's value that the change recorded is no entry of that list")
                                : UndoImpossibleText(possible, *change);
    err << "kt4ctl " << command << ": " << TrFill("nothing was written: %s", {why}) << '\n';
    return kExitUsage;
  }
  if (int checked = CheckBeforeSending(usb::CheckConfigSelection(*selection),
                                       invocation.parsed.Has("--force"), nullptr, err, command);
      checked != kExitOk) {
    return checked;
  }
  // What the converter holds now, beside the change. A read cut short leaves the console where no write
  // can follow.
  const usb::ConfigRead read = ReadSettings(link, err, report.verbose);
  if (read.stop != usb::ExchangeStop::kNone) {
    err << "kt4ctl " << command << Tr(": nothing was written\n");
    return SayStop(err, read.stop, read.failure);
  }
  const journal::UsbSettings now = journal::UsbSettingsAsRead(read.values);
  const journal::UndoPlan plan = journal::PlanUsbUndo(*change, now);
  TellUndoPlan(plan, Printable(report.port), Printable(UsbSettingsText(now)), command, err);
  bool ask = plan.AskFirst();
  if (write.port != report.port) {
    err << "kt4ctl " << command << ": "
        << TrFill("the change was written through %s, and is put back through %s",
                  {Printable(write.port), Printable(report.port)})
        << '\n';
    ask = true;
  }
  if (ask && !AskYes(TrFill("Write the previous settings (%s) through %s?",
                            {Printable(UsbSettingsText(*write.before)), Printable(report.port)}),
                     invocation.parsed.Has("--yes"), command, err)) {
    err << "kt4ctl " << command << Tr(": nothing was written\n");
    return kExitRefused;
  }
  return WriteRecorded(link, report, *selection, read.values, journal_choice, command);
}

}  // namespace

int UsbUndo(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb undo", {{"--id", true}, {"--yes", false}, kForceOption, kNoJournalOption}};
  const std::string command = subcommand.name;
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  if (invocation->connection.Several()) {
    return UsageError(err, command, Tr("an undo works one adapter: give one --port"));
  }
  // The journal is read before anything is opened: a damaged or unreadable one is told first.
  const std::optional<journal::History> history = ReadJournal(command, {}, err, &status);
  if (!history) {
    return status;
  }
  const JournalChoice journal_choice = ChooseJournal(invocation->parsed, command, err);
  return WithConnections(*invocation, out, err, command, {}, [&](UsbLink& link, Report& report) {
    return UndoOn(link, report, *history, *invocation, journal_choice, command);
  });
}

}  // namespace kt4::cli
