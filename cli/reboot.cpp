// kt4ctl reboot: restarts converters named by MAC or listed in a file, all at once, and with --wait
// follows each until it answers again.
#include <optional>
#include <vector>

#include "addp/batch.h"
#include "addp/restart_follow.h"
#include "cli/command.h"
#include "cli/converter_run.h"
#include "cli/password.h"
#include "cli/request_outcome.h"

namespace kt4::cli {

namespace {

constexpr const char* kRebootHelp = TrMark(
    R"(Usage: kt4ctl reboot MAC... [--wait] [--interface ADDR]... [--password-file FILE] [--json | --csv]
       kt4ctl reboot --file LIST.csv [--wait] [--interface ADDR]... [--password-file FILE]
                     [--json | --csv]

Restarts converters, all at once. Each converter is asked for first (a query, up to 7.5 s for its
reply), and its answer waits 0.2 s for a second converter with the same MAC address: when two
answer, the MAC is refused (invalid), naming both addresses, and neither is restarted; a converter
that does not answer gets no reboot request. With --wait, follows each until it answers again:
one query, then up to 40 more, 500 ms apart (each query waits up to 7.5 s for its reply). A
converter is named once.

  --file LIST.csv    the converters to restart, one per row: a row's MAC address is in the
                     column that a header names mac, or without a header in its first field;
                     other fields are not read, so the files of apply and search serve as they
                     are. A first row that names a column (mac, mode, ip, mask, gateway) is the
                     header; empty rows and rows starting with # are skipped. A row without a
                     valid MAC, or with a MAC that an earlier row names, is named on standard
                     error with its line numbers, and then nothing is sent.

The password is taken as for kt4ctl set, once for the whole run.

Output: with one MAC address on the command line, "MAC: restarting" (with --wait then
"MAC: answering again"). Otherwise, or with --json or --csv, one row per converter as it
finishes: its line in the file (with --file), MAC, result and message. The result is done
(restarting; with --wait: answering again), refused (also for a reply without its result: "the
reply was cut short"), no-reply (no answer to its query or to its reboot request), not-back (it
restarted but did not answer again) or invalid (two converters answer with the MAC). A summary of
the failures goes to standard error. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run:
no further request is sent and the rows heard so far are printed.

Exit status: 0 done (and with --wait: answering again), 1 refused by a converter, 2 no reply (or
with --wait: not answering again), 64 usage or two converters with one MAC (64 before 2 before
1); 128 + the signal's number when a signal ended the run.
)");

// One reboot run: its converters, and where each one's result goes (a row, or for one converter on the
// command line its sentences).
class RebootReport {
 public:
  RebootReport(const ConverterInvocation& invocation, std::ostream& out, std::ostream& err)
      : targets_(invocation.targets),
        wait_(invocation.parsed.Has("--wait")),
        with_line_(invocation.from_file),
        rows_(targets_.size() > 1 || with_line_ || invocation.parsed.Has("--json") ||
              invocation.parsed.Has("--csv")),
        interfaces_(invocation.interfaces),
        out_(out),
        err_(err),
        writer_(out, invocation.format, ResultColumns(with_line_)) {}

  const std::vector<Target>& targets() const { return targets_; }
  bool wait() const { return wait_; }
  bool rows() const { return rows_; }
  const Tally& tally() const { return tally_; }

  // The converter's reboot was accepted: a sentence for one converter, and without --wait its result.
  void Restarting(const Target& target, RequestOutcome outcome) {
    if (!rows_) {
      out_ << TrFill("%s: restarting", {MacText(target.mac)}) << '\n' << std::flush;
    }
    if (!wait_) {
      outcome.message = Tr("restarting");
      Report(target, outcome, false);
    }
  }

  // One result per converter: a row, or the lines of the single converter's text.
  void Report(const Target& target, const RequestOutcome& outcome, bool replies_lost) {
    tally_.Add(outcome.result, outcome.status, replies_lost);
    if (rows_) {
      writer_.Add(ResultRow(target, with_line_, outcome.result, outcome.message));
      out_.flush();
    } else if (outcome.result == "not-back") {
      err_ << "kt4ctl: " << MacText(target.mac) << ": " << outcome.message << '\n';
    } else if (outcome.status != kExitOk) {
      ReportFailure(outcome, target.mac, interfaces_, err_);
    } else if (wait_) {
      out_ << TrFill("%s: answering again", {MacText(target.mac)}) << '\n' << std::flush;
    }
  }

  void Finish() { writer_.Finish(); }

 private:
  const std::vector<Target>& targets_;
  bool wait_;
  bool with_line_;
  bool rows_;
  Interfaces interfaces_;
  std::ostream& out_;
  std::ostream& err_;
  RowWriter writer_;
  Tally tally_;
};

// Sends every converter its reboot request. `restarting` receives, with --wait, the converters that took
// it, to be followed.
addp::BatchSummary SendReboots(ConverterRun& run, RebootReport& report,
                               std::vector<std::size_t>& restarting) {
  const std::vector<Target>& targets = report.targets();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The converter is asked for first, with one local interface too: a second converter that answers
    // with its MAC is then heard before anything could restart either of them.
    addp::BatchRequest reboot{addp::BatchOperation::kReboot, targets[i].mac};
    reboot.check_twins = true;
    reboot.query_first = true;
    run.batch().Submit(i, reboot);
  }
  return run.Run([&](const addp::BatchResult& result) {
    const Target& target = targets[result.tag];
    RequestOutcome outcome = JudgeResult(result);
    if (outcome.status != kExitOk) {
      report.Report(target, outcome, result.replies_lost);
      return;
    }
    report.Restarting(target, outcome);
    if (report.wait()) {
      restarting.push_back(result.tag);
    }
  });
}

// Follows the converters that took their reboot, as the restart dialog follows one (addp::RestartFollow).
// The queries go out on sockets of their own, opened after every reboot request has ended, so that no
// reply from before a restart can be taken for one after it.
addp::BatchSummary FollowRestarts(ConverterRun& run, RebootReport& report,
                                  const std::vector<std::size_t>& restarting) {
  const std::vector<Target>& targets = report.targets();
  std::vector<bool> followed(targets.size(), false);
  addp::RestartFollow restart(run.batch());
  for (std::size_t tag : restarting) {
    restart.Follow(tag, targets[tag].mac);
  }
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const Target& target = targets[result.tag];
    switch (restart.Take(result)) {
      case addp::FollowStep::kBack:
        followed[result.tag] = true;
        report.Report(target, {kExitOk, "done", Tr("answering again")}, false);
        break;
      case addp::FollowStep::kPolling:
        break;
      case addp::FollowStep::kNotBack:
        followed[result.tag] = true;
        const int queries = restart.Queries(result.tag);
        report.Report(
            target,
            {kExitNoReply, "not-back",
             TrFillPlural("did not answer again after %s query", "did not answer again after %s queries",
                          static_cast<std::uint64_t>(queries), {std::to_string(queries)})},
            result.replies_lost);
        break;
    }
  });
  if (summary.stopped && report.rows()) {
    // Their restart was heard: that much is said, though the signal came before they were back.
    for (std::size_t tag : restarting) {
      if (!followed[tag]) {
        report.Report(targets[tag], {kExitOk, "done", Tr("restarting (not followed: stopped)")}, false);
      }
    }
  }
  return summary;
}

int Reboot(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kPasswordFileOption, {"--wait", false},
                                       {"--file", true}, kJsonOption,         kCsvOption};
  const ConverterCommand command{"reboot", kRebootHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  std::optional<std::string> password = ReadConverterPassword(invocation->parsed, err, command.name, &status);
  if (!password) {
    return status;
  }
  RebootReport report(*invocation, out, err);
  ConverterRun run(invocation->interfaces, *password, err);
  std::fill(password->begin(), password->end(), '\0');
  if (!run.Ready()) {
    return kExitNoReply;
  }
  std::vector<std::size_t> restarting;
  addp::BatchSummary summary = SendReboots(run, report, restarting);
  if (!summary.stopped && !restarting.empty()) {
    summary = FollowRestarts(run, report, restarting);
  }
  report.Finish();
  return EndConverterRun(err, command.name, summary, run.Signal(), report.tally(), report.targets().size(),
                         report.rows(), run.interfaces());
}

}  // namespace

const Command kRebootCommand{
    "reboot", TrMark(R"(  reboot MAC... [--wait]     restart converters (and wait until they answer again);
  reboot --file LIST.csv     also those of a list, one MAC per row
)"),
    Reboot};

}  // namespace kt4::cli
