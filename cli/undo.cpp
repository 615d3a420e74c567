// kt4ctl undo: a converter's recorded change put back over the network, its previous settings sent as
// kt4ctl set sends them, after a look at what the converter reports now.
#include <optional>

#include "addp/batch.h"
#include "cli/change_journal.h"
#include "cli/command.h"
#include "cli/converter_run.h"
#include "cli/password.h"
#include "cli/request_outcome.h"

namespace kt4::cli {

namespace {

// The exit statuses listed here have to stay in step with the code below: Undo returns
// kExitRefused for a question answered no and kExitUsage for a missing or impossible change, and
// SendPrevious returns kExitUsage when the journal cannot take the record.
constexpr const char* kUndoHelp =
    TrMark(R"(Usage: kt4ctl undo MAC [--id ID] [--yes] [--force] [--interface ADDR]...
                   [--password-file FILE]

Puts a converter's previous network settings back: sends the settings that its newest change in
the journal of changes replaced (kt4ctl history lists them), whatever that change's result, or
those of the change ID of this converter. It asks the converter for its settings first:
  - it reports what the change sent (the change is in force): the undo sends the old ones;
  - it still reports the old ones (the change was taken, but a converter takes a change when it
    restarts): sending them replaces the pending change;
  - anything else (it was changed since), no answer, or a change that was refused or whose
    outcome is unknown: it asks first, on the terminal.
A change that recorded no previous settings (its converter did not answer before it) cannot be
undone: nothing is sent. The request is checked and sent as kt4ctl set sends it (addresses that
cannot work need --force), with the converters' password (--password-file, KT4_PASSWORD or the
terminal), and is a change of its own in the journal, so an undo can be undone.

  --id ID            the change to put back (an id that kt4ctl history shows), not the newest
  --yes              answer yes to every question. Without a terminal on standard input and
                     without --yes, a question is answered no: nothing is sent (exit 1)
  --force            send addresses that break the rules of kt4ctl set anyway
  --no-journal       do not record the undo (standard error says so)

Exit status: 0 done; 1 refused by the converter, or a question answered no; 2 no reply; 64
usage, no such change, a change that cannot be undone, the journal that cannot be read or
written (nothing sent), or two converters that answer with the MAC; 128 + the signal's number
when a signal ended it.
)");

// The change that `undo` puts back: the one with --id `id`, else the converter's newest on the network
// road; null after a message when there is none, or it was made on the USB road.
const journal::Change* ChangeToUndo(const journal::History& history, const std::optional<std::string>& id,
                                    const Mac& mac, std::ostream& err) {
  // An id is looked up only in history.changes, which Undo has read with a filter on this MAC, so
  // the id of another converter's change is reported as not found instead of being put back on the
  // wrong converter.
  const journal::Change* change =
      id ? journal::FindChange(history.changes, *id) : journal::NewestNetworkChange(history.changes, mac);
  if (change == nullptr) {
    err << "kt4ctl undo: "
        << (id ? TrFill("the journal of changes holds no change %s of %s", {Printable(*id), MacText(mac)})
               : TrFill("the journal of changes holds no change of %s on the network road", {MacText(mac)}))
        << '\n';
    return nullptr;
  }
  // Matters for --id, which can name a change of either road. Undo later takes the NetworkWrite
  // out of entry.write with std::get, which throws when another kind of write is held there.
  if (change->entry.road() != journal::Road::kNetwork) {
    err << "kt4ctl undo: "
        << TrFill("change %s was made on the USB road: kt4ctl usb undo --id %s puts it back",
                  {change->entry.id, change->entry.id})
        << '\n';
    return nullptr;
  }
  return change;
}

// Sends the previous settings (`request`, shown as `before_text`) to the converter, recorded as a change
// of its own: what the converter reported just now (`now`), and what is sent. Gives the exit status.
int SendPrevious(const ParsedArgs& parsed, const std::string& command, const Mac& mac,
                 const std::optional<journal::NetworkSettings>& now, const journal::NetworkRequest& request,
                 const std::string& before_text, ConverterRun& run, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  // Asked for before the record is begun, so a missing password leaves no trace in the journal of
  // a change that was never sent.
  std::optional<std::string> password = ReadConverterPassword(parsed, err, command, &status);
  if (!password) {
    return status;
  }
  // The undo is a change of its own: what the converter reported just now, and what is sent.
  ChangeRecord record(ChooseJournal(parsed, command, err), command);
  // The previous settings of this entry are what the converter reported just now, not those of the
  // change being undone, and they are what an undo of this undo would put back. When now is empty
  // the entry records none, and this undo cannot itself be undone.
  std::vector<journal::Entry> entries = {journal::NetworkEntry(
      journal::Program::kKt4ctl, mac, now,
      request.dhcp ? journal::DhcpRequest()
                   : journal::StaticRequest(request.ip, request.mask, request.gateway))};
  // The record has to exist before the request goes out, or a stop in between would leave a sent
  // change that the journal knows nothing of. Nothing has been submitted yet, so a failure here
  // leaves the converter as it was.
  if (!record.Begin(entries, err)) {
    std::fill(password->begin(), password->end(), '\0');
    return kExitUsage;
  }
  run.UsePassword(*password);
  // Overwritten as soon as run has been given it, as on the failing path above, so that this
  // string does not hold the password during the exchange.
  std::fill(password->begin(), password->end(), '\0');
  // The converter was asked for just now: the change needs no query of its own.
  run.batch().Submit(0, ChangeRequest(mac, request.dhcp, request.ip, request.mask, request.gateway, false));
  Tally tally;
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const RequestOutcome outcome = JudgeResult(result);
    // A result without a counterpart in the journal adds nothing to the record, but the tally
    // below still takes it in.
    if (const std::optional<journal::NetworkResult> recorded = NetworkResultOf(outcome.result)) {
      record.Outcome(entries.front().id, *recorded, err);
    }
    tally.Add(outcome.result, outcome.status, result.replies_lost);
    if (outcome.status == kExitOk) {
      out << MacText(mac) << ": "
          << TrFill("previous settings sent (%s); they take effect when the converter restarts",
                    {before_text})
          << '\n'
          << std::flush;
    } else {
      ReportFailure(outcome, mac, run.interfaces(), err);
    }
  });
  return EndConverterRun(err, command, summary, run.Signal(), tally, 1, false, run.interfaces());
}

// Goes from the local checks to the sending. The arguments, the journal, a first plan and the
// addresses are settled before the ConverterRun is set up; then come the query, a second plan and,
// if need be, a question. SendPrevious does the rest, and no settings are sent before it. A step
// that fails ends the command with an exit status of its own.
int Undo(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kPasswordFileOption, kForceOption,
                                       {"--id", true},   {"--yes", false},    kNoJournalOption};
  const ConverterCommand command{"undo", kUndoHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::vector<Target>& targets = invocation->targets;
  if (targets.size() != 1) {
    return UsageError(err, command.name, Tr("give one MAC address"));
  }
  const Mac& mac = targets.front().mac;
  journal::Filter filter;
  filter.mac = mac;
  const std::optional<journal::History> history = ReadJournal(command.name, filter, err, &status);
  if (!history) {
    return status;
  }
  const journal::Change* change = ChangeToUndo(*history, invocation->parsed.Value("--id"), mac, err);
  if (change == nullptr) {
    return kExitUsage;
  }
  TellChange(*change, command.name, err);
  // Without current settings the plan still tells whether the change can be put back at all, so an
  // impossible one ends here without a query. This check also has to precede the two dereferences
  // below, of the recorded settings and of the request made from them.
  if (const journal::UndoPlan plan = journal::PlanNetworkUndo(*change, std::nullopt); !plan.possible) {
    err << "kt4ctl undo: " << TrFill("nothing was sent: %s", {UndoImpossibleText(plan, *change)}) << '\n';
    return kExitUsage;
  }
  const journal::NetworkSettings& before = *std::get<journal::NetworkWrite>(change->entry.write).before;
  const journal::NetworkRequest request = *journal::RequestFor(before);
  if (!request.dhcp) {
    const std::vector<std::string> issues =
        DescribeAddressIssues(net::CheckStaticAddress(request.ip, request.mask, request.gateway), request.ip,
                              request.mask, request.gateway, {"ip", "mask", "gateway"});
    if (!ConfirmAddresses(issues, invocation->parsed.Has("--force"), "", err, command.name)) {
      err << Tr(
          "kt4ctl undo: the converter would not be reachable with its previous settings; nothing was sent "
          "(--force sends them anyway)\n");
      return kExitUsage;
    }
  }
  ConverterRun run(invocation->interfaces, "", err);
  if (!run.Ready()) {
    return kExitNoReply;
  }
  // What the converter reports now, beside the change.
  std::vector<PreviousSettings> now;
  // A value here is an exit status that ends the command. Otherwise now holds the entry of the one
  // target, which front() takes below.
  if (const std::optional<int> stopped = QueryPrevious(run, targets, command.name, now, err, false)) {
    return *stopped;
  }
  // Two converters answer with this MAC: settings sent to it would reach both and could give them
  // the same address.
  if (now.front().twins) {
    ReportFailure(*now.front().twins, mac, run.interfaces(), err);
    return now.front().twins->status;
  }
  // Planned again with what the converter reports, to decide whether to ask. Suppose an accepted
  // change took the address from one ending in .5 to one ending in .9. A report of .9 means the
  // change is in force, and .5 that it is still pending; neither needs a question when the other
  // settings agree. A report of .20, or no answer, does.
  const journal::UndoPlan plan = journal::PlanNetworkUndo(*change, now.front().settings);
  TellUndoPlan(plan, MacText(mac), now.front().settings ? NetworkSettingsText(*now.front().settings) : "",
               command.name, err);
  const std::string before_text = NetworkSettingsText(before);
  if (plan.AskFirst() &&
      !AskYes(TrFill("Send the previous settings (%s) to %s?", {before_text, MacText(mac)}),
              invocation->parsed.Has("--yes"), command.name, err)) {
    err << Tr("kt4ctl undo: nothing was sent\n");
    return kExitRefused;
  }
  return SendPrevious(invocation->parsed, command.name, mac, now.front().settings, request, before_text, run,
                      out, err);
}

}  // namespace

// The entry through which Undo, local to this file, is reached from outside. Its summary text
// carries its own indent and line end.
const Command kUndoCommand{
    "undo", TrMark(R"(  undo MAC [--id ID]         put a converter's previous network settings back
)"),
    Undo};

}  // namespace kt4::cli
