// kt4ctl apply: a site file's rows checked whole, the converters' settings taken with one search, and
// only the rows that differ sent, many converters at once. The plan is apply_plan.h's; this file reads the
// command line and the file, says what the plan says, searches and sends.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "addp/batch.h"
#include "cli/apply_file.h"
#include "cli/apply_plan.h"
#include "cli/apply_search.h"
#include "cli/change_journal.h"
#include "cli/command.h"
#include "cli/converter_run.h"
#include "cli/password.h"
#include "cli/request_outcome.h"
#include "cli/site.h"
#include "cli/targets.h"

namespace kt4::cli {

namespace {

constexpr const char* kApplyHelp =
    TrMark(R"(Usage: kt4ctl apply FILE.csv [--dry-run | --resend] [--force] [--wait SECONDS]
                    [--interface ADDR]... [--password-file FILE] [--json | --csv] [--no-journal]

Gives each converter of a list the settings of its row, and sends a request only to those whose
settings differ. A file that 'kt4ctl search --csv' wrote is such a list:

  mac,mode,ip,mask,gateway
  00:40:9d:01:02:03,static,192.168.1.20,255.255.255.0,192.168.1.1
  00:40:9d:01:02:04,dhcp,,,

A first row that names columns (mac, mode, ip, mask, gateway; in any order) is the header,
and other columns are notes, not read. Without a header a row holds those five fields in that
order, and further fields are not read. mode is static (ip and mask needed; gateway optional,
none is 0.0.0.0) or dhcp (addresses not read: a search's file holds the lease there). Empty
rows and rows starting with # are skipped. Fields may be quoted as spreadsheets write them
(RFC 4180: a quoted field may hold commas, doubled quotes and line breaks), and a cell
guarded against formulas with a leading ' (before =, +, - or @) is read as the text it was.
Only text is read: a file that holds zero bytes, or whose first row is neither a header nor a
row with a MAC address, is refused as a whole, and nothing of it is printed.

The whole file is checked first. A row is invalid when a field is missing or malformed, when a
value stands past the header's columns, when its MAC is one that an earlier row names (both
lines are named), when its MAC cannot be a device's (all zero, multicast or broadcast), or
when its addresses break a rule of kt4ctl set (unless --force); each invalid row is named on
standard error with its line number, the field and the value (at most 80 characters of it),
and then nothing is sent and no password is asked for.

Then one search takes the converters' current settings; it ends as soon as every converter of
the file has answered (and 0.2 s more has passed for a second converter with one of their
MACs), else after the wait. When this computer dropped replies to it, the converters not heard
are asked for one by one, and standard error says how many. A row whose MAC two converters
answer with (a cloned module, a wrong label) is invalid: a request would reach both, so
nothing is sent. A file that names a MAC twice is refused, and standard error says too whether
two converters answer with it. A row is unchanged when its converter reports the
same mode and, for a static row, the same address, mask and gateway; a dhcp row is unchanged
for a converter on DHCP, whatever its lease. A setting that the converter does not report
counts as different. Only the rows that differ are sent, with the one password (taken as for
kt4ctl set, and asked for only when some row is to be sent), many converters at once (up to
256 requests in flight). A converter reports the settings it runs with: one that took a change
and has not restarted yet reports the old ones, so a run before the restart sends its row
again.

  --dry-run          show the plan and send nothing (no password needed): each row is
                     unchanged, change (the current and the new settings side by side),
                     not found or invalid
  --resend           send every row, unchanged ones too, without the search
  --force            send addresses that break the rules anyway (each named, as a warning)
  --wait SECONDS     how long the search waits at most (default 3)
  --no-journal       send without recording the changes (standard error says so)

The rows sent are recorded in the journal of changes (kt4ctl history), all in one write, before
the first request leaves: each with the settings its converter reported to the search (none
with --resend, which makes no search), so that kt4ctl undo can put them back. A journal that
cannot be written stops the run before anything is sent (exit 64), naming its path and the
system's error.

One result line per row on standard output, carrying its line number: unchanged, done,
refused (also for a reply without its result: "the reply was cut short"), no-reply, not found
(no converter with that MAC answered the search: nothing is sent to it) or invalid; the rows
sent come as they finish. A summary of the failures goes to standard error. The converters
apply the changes when they restart (kt4ctl reboot).

Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run: no further request is sent, the rows heard so
far are printed, and standard error says how many requests were sent without an answer yet.

Exit status: 0 every row unchanged or done (with --dry-run: the file is valid); otherwise 2
when some converter was not found or did not answer, else 1 when some refused. 64 when some
row is invalid (nothing sent; two converters with one MAC included), when FILE cannot be read,
is no site file or holds no rows, when the journal of changes cannot be written (nothing sent),
and for a wrong command line; 128 + the signal's number when
a signal ended the run.
)");

// What apply was asked for.
struct ApplyArguments {
  ParsedArgs parsed;
  std::string path;  // the site file
  bool dry_run = false;
  bool resend = false;
  bool force = false;
  OutputFormat format = OutputFormat::kTable;
  double wait_seconds = 0;
  Interfaces interfaces;
};

// The parse of apply's command line. nullopt when the command ends there (*status: kExitOk after the
// help, kExitUsage after a usage error).
std::optional<ApplyArguments> ParseApply(const Args& args, std::ostream& out, std::ostream& err,
                                         int* status) {
  static const OptionSpec options[] = {kInterfaceOption,    kPasswordFileOption, kForceOption,
                                       kJsonOption,         kCsvOption,          {"--dry-run", false},
                                       {"--resend", false}, {"--wait", true},    kNoJournalOption};
  const std::string command = "apply";
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kApplyHelp, command, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  *status = kExitUsage;
  if (parsed->positional().size() != 1) {
    UsageError(err, command, Tr("give one CSV file"));
    return std::nullopt;
  }
  ApplyArguments arguments;
  arguments.parsed = std::move(*parsed);
  const ParsedArgs& given = arguments.parsed;
  arguments.path = given.positional()[0];
  arguments.dry_run = given.Has("--dry-run");
  arguments.resend = given.Has("--resend");
  arguments.force = given.Has("--force");
  if (arguments.dry_run && arguments.resend) {
    UsageError(err, command, Tr("--dry-run shows what differs, and --resend sends every row: give one"));
    return std::nullopt;
  }
  std::optional<OutputFormat> format = OutputFormatOf(given, err, command);
  std::optional<double> wait_seconds = SearchWaitSeconds(given, err, command);
  const std::vector<std::string> interfaces = given.Values("--interface");
  if (!format || !wait_seconds || !CheckInterfaces(interfaces, err, command)) {
    return std::nullopt;
  }
  arguments.format = *format;
  arguments.wait_seconds = *wait_seconds;
  arguments.interfaces = InterfaceAddresses(interfaces);
  return arguments;
}

// The site file's rows; nullopt after a message (*status: kExitUsage) when it cannot be read, is no site
// file or holds no rows.
std::optional<std::vector<ApplyRow>> ReadSiteFile(const std::string& path, std::ostream& err, int* status) {
  std::optional<std::string> bytes = ReadListFile(path, "apply", err, status);
  if (!bytes) {
    return std::nullopt;
  }
  ApplyFile file = ParseApplyText(*bytes);
  *status = kExitUsage;
  if (!file.problem.empty()) {
    err << Tr("kt4ctl apply: ") << path << ' ' << file.problem << '\n';
    return std::nullopt;
  }
  if (file.rows.empty()) {
    err << TrFill("kt4ctl apply: %s holds no rows\n", {path});
    return std::nullopt;
  }
  return std::move(file.rows);
}

// "site.csv line 12: ", before a row's reason.
std::string Where(const std::string& path, const ApplyRow& row) {
  return TrFill("%s line %s: ", {path, std::to_string(row.line)});
}

// What the check of the rows found, on standard error as it is found: the rules that addresses break
// (warnings with --force), and the reason of every invalid row but the repeated ones, which wait for the
// search.
void TellChecks(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks,
                const ApplyArguments& arguments, std::ostream& err) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string where = Where(arguments.path, rows[i]);
    ConfirmAddresses(checks[i].issues, arguments.force, where, err, "apply");
    if (checks[i].told && checks[i].issues.empty()) {
      err << Tr("kt4ctl apply: ") << where << checks[i].invalid << '\n';
    }
  }
}

// After the search: the reasons not told yet, and when some row is invalid, how many (nothing is sent).
void TellInvalid(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks,
                 const ApplyArguments& arguments, std::ostream& err) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!checks[i].invalid.empty() && !checks[i].told) {
      err << Tr("kt4ctl apply: ") << Where(arguments.path, rows[i]) << checks[i].invalid << '\n';
    }
  }
  const std::size_t invalid_count = InvalidCount(checks);
  if (invalid_count == 0) {
    return;
  }
  if (!arguments.force && std::any_of(rows.begin(), rows.end(), [](const ApplyRow& row) {
        return row.invalid.empty() && !row.issues.empty();
      })) {
    err << Tr("kt4ctl apply: --force sends addresses that break these rules anyway\n");
  }
  err << "kt4ctl apply: " << InvalidRowsText(invalid_count, rows.size(), arguments.dry_run) << '\n';
}

// Sends the plan's rows with the one password, asked for only when some row is to be sent, and writes a
// result line for every row as it is settled or answered. Gives the exit status.
int SendRows(const std::vector<ApplyRow>& rows, const ApplyPlan& plan, const HeardSite& site,
             const ApplyArguments& arguments, ConverterRun& run, RowWriter& writer, std::ostream& out,
             std::ostream& err) {
  const std::string command = "apply";
  const JournalChoice journal_choice = ChooseJournal(arguments.parsed, command, err);
  ChangeRecord record(journal_choice, command);
  // The journal's entries: what the search heard each converter report, and what its row sends.
  std::vector<journal::Entry> entries;
  std::vector<std::string> ids(rows.size());
  if (record.on() && arguments.resend && !plan.to_send.empty()) {
    err << Tr("kt4ctl apply: --resend makes no search, so the journal records no previous settings for "
              "these changes, and kt4ctl undo cannot put them back")
        << '\n';
  }
  for (std::size_t i : plan.to_send) {
    const ApplyRow& row = rows[i];
    const HeardConverter* heard = site.Find(row.mac);
    entries.push_back(journal::NetworkEntry(
        journal::Program::kKt4ctl, row.mac,
        heard != nullptr ? std::optional(ReportedNetworkSettings(heard->device)) : std::nullopt,
        row.dhcp ? journal::DhcpRequest() : journal::StaticRequest(row.ip, row.mask, row.gateway)));
  }
  if (!plan.to_send.empty()) {
    int status = kExitOk;
    std::optional<std::string> password = ReadConverterPassword(arguments.parsed, err, command, &status);
    if (!password) {
      return status;
    }
    if (!record.Begin(entries, err)) {
      std::fill(password->begin(), password->end(), '\0');
      return kExitUsage;
    }
    for (std::size_t k = 0; k < plan.to_send.size(); ++k) {
      ids[plan.to_send[k]] = entries[k].id;
    }
    run.UsePassword(*password);
    std::fill(password->begin(), password->end(), '\0');
  }
  auto write = [&](const ApplyRow& row, const char* result, const std::string& message, Cell current) {
    writer.Add(ApplyResultRow(row, result, message, std::move(current), arguments.format, false));
    out.flush();
  };
  Tally tally;
  for (const PlannedResult& settled : plan.settled) {
    tally.Add(settled.result, std::string_view(settled.result) == "unchanged" ? kExitOk : kExitNoReply);
    write(rows[settled.row], settled.result, settled.message, settled.current);
  }
  for (std::size_t i : plan.to_send) {
    run.batch().Submit(i, ApplyRequest(rows[i], arguments.resend));
  }
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const ApplyRow& row = rows[result.tag];
    RequestOutcome outcome = JudgeResult(result);
    if (outcome.status == kExitOk) {
      outcome.message = DoneMessage(row);
    }
    if (const std::optional<journal::NetworkResult> recorded = NetworkResultOf(outcome.result)) {
      record.Outcome(ids[result.tag], *recorded, err);
    }
    tally.Add(outcome.result, outcome.status, result.replies_lost);
    write(row, outcome.result.c_str(), outcome.message, plan.current[result.tag]);
  });
  writer.Finish();
  if (summary.stopped) {
    return ReportStop(err, command, run.Signal(), tally.Finished(), rows.size(), Counted::kRows,
                      summary.in_flight, summary.unsent);
  }
  tally.Summarize(err, command, rows.size(), Counted::kRows, arguments.interfaces);
  return TellAfterRun(err, command, summary, tally.Status());
}

int Apply(const Args& args, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  const std::optional<ApplyArguments> arguments = ParseApply(args, out, err, &status);
  if (!arguments) {
    return status;
  }
  std::optional<std::vector<ApplyRow>> rows = ReadSiteFile(arguments->path, err, &status);
  if (!rows) {
    return status;
  }
  // The whole file first: a list with a mistake in it is not applied in part.
  std::vector<RowCheck> checks = CheckApplyRows(*rows, arguments->force);
  TellChecks(*rows, checks, *arguments, err);
  // The converters' settings as they report them, unless every row is to be sent anyway; with a file
  // that is to be refused, only to tell whether two converters answer with a MAC that it names twice.
  // Signals are caught from the search on: nothing heard is lost to one.
  std::optional<ConverterRun> run;
  HeardSite site;
  if (SearchesFirst(checks, arguments->dry_run, arguments->resend)) {
    run.emplace(arguments->interfaces, "", err);
    if (!run->Ready()) {
      return kExitNoReply;
    }
    std::map<Mac, std::string> twins;  // MACs that two converters answer with, and their addresses
    std::optional<int> stopped =
        TakeConverterSettings(WantedMacs(*rows, checks), arguments->wait_seconds, *run, site, twins, err);
    if (stopped) {
      return *stopped;
    }
    MarkTwins(*rows, twins, checks);
  }
  TellInvalid(*rows, checks, *arguments, err);
  const ApplyPlan plan = PlanApply(*rows, checks, site, arguments->dry_run, arguments->resend);
  RowWriter writer(out, arguments->format, ApplyResultColumns(arguments->format, arguments->dry_run));
  if (plan.invalid > 0 || arguments->dry_run) {
    // Nothing is sent: the plan's rows are all there is to say.
    for (const PlannedResult& settled : plan.settled) {
      writer.Add(ApplyResultRow((*rows)[settled.row], settled.result, settled.message, settled.current,
                                arguments->format, arguments->dry_run));
      out.flush();
    }
    writer.Finish();
  }
  if (plan.invalid > 0 && !arguments->dry_run) {
    return kExitUsage;
  }
  if (arguments->dry_run) {
    if (plan.found == 0 && plan.invalid < rows->size()) {
      ExplainSilence(err, TrFill("no converter of %s answered the search", {arguments->path}),
                     arguments->interfaces);
    }
    return plan.invalid > 0 ? kExitUsage : kExitOk;
  }
  if (arguments->resend) {
    run.emplace(arguments->interfaces, "", err);
    if (!run->Ready()) {
      return kExitNoReply;
    }
  }
  return SendRows(*rows, plan, site, *arguments, *run, writer, out, err);
}

}  // namespace

const Command kApplyCommand{
    "apply",
    TrMark(R"(  apply FILE.csv [--dry-run] give converters the settings of a file's rows (search --csv
                             writes one), sending only what differs
)"),
    Apply};

}  // namespace kt4::cli
