#include "cli/converter_run.h"

#include <algorithm>

#include "cli/change_journal.h"
#include "cli/kt4ctl.h"
#include "cli/request_outcome.h"
#include "platform/base/messages.h"

namespace kt4::cli {

std::optional<ConverterInvocation> StartConverterCommand(const ConverterCommand& command, const Args& args,
                                                         std::ostream& out, std::ostream& err, int* status) {
  std::optional<ParsedArgs> parsed =
      ParseCommandArgs(args, command.options, command.help, command.name, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  std::optional<std::vector<Target>> targets;
  const std::optional<std::string> file = parsed->Value("--file");
  if (file && !parsed->positional().empty()) {
    *status = UsageError(err, command.name, Tr("give MAC addresses or --file, not both"));
    return std::nullopt;
  }
  targets = file ? TargetsFromFile(*file, command.name, err, status)
                 : MacArguments(*parsed, err, command.name, status);
  if (!targets) {
    return std::nullopt;
  }
  *status = kExitUsage;
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command.name);
  const std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!format || !CheckInterfaces(interfaces, err, command.name)) {
    return std::nullopt;
  }
  return ConverterInvocation{std::move(*parsed), std::move(*targets), file.has_value(), *format,
                             InterfaceAddresses(interfaces)};
}

ConverterRun::ConverterRun(const Interfaces& interfaces, std::string_view password, std::ostream& err)
    : interfaces_(interfaces), context_(AddpInit(kAddpMagic)) {
  if (context_ == nullptr) {
    err << Tr("kt4ctl: the discovery client could not start (no sockets?)\n");
    return;
  }
  UsePassword(password);
}

void ConverterRun::UsePassword(std::string_view password) {
  addp::BatchOptions options;
  options.interfaces = interfaces_;
  batch_.reset();
  batch_.emplace(context_.get(), password, options);
}

addp::BatchSummary ConverterRun::Run(const std::function<void(const addp::BatchResult&)>& done) {
  return batch_->Run(done, [this] { return signals_.Received() != 0; });
}

std::optional<int> QueryPrevious(ConverterRun& run, const std::vector<Target>& targets,
                                 const std::string& command, std::vector<PreviousSettings>& previous,
                                 std::ostream& err, bool warn_silent) {
  previous.assign(targets.size(), {});
  for (std::size_t i = 0; i < targets.size(); ++i) {
    addp::BatchRequest query{addp::BatchOperation::kQuery, targets[i].mac};
    query.check_twins = true;
    run.batch().Submit(i, query);
  }
  std::vector<bool> silent(targets.size(), false);
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    if (result.result == 0) {
      previous[result.tag].settings = ReportedNetworkSettings(result.device);
    } else if (result.result == addp::kTwoConverters) {
      // Told as the change's own outcome: the change was not sent.
      addp::BatchResult change = result;
      change.request.operation = addp::BatchOperation::kSetNetwork;
      change.request_sent = false;
      previous[result.tag].twins = JudgeResult(change);
    } else {
      silent[result.tag] = true;
    }
  });
  if (summary.stopped) {
    // Only queries were out: nothing of the change was sent.
    return ReportStop(err, command, run.Signal(), 0, targets.size(), Counted::kConverters, 0, targets.size());
  }
  for (std::size_t i = 0; i < targets.size() && warn_silent; ++i) {
    if (silent[i]) {
      err << "kt4ctl " << command << ": "
          << TrFill(
                 "%s did not answer the query before the change: the journal records no previous settings "
                 "for it, and kt4ctl undo cannot put them back; the change is sent all the same",
                 {MacText(targets[i].mac)})
          << '\n';
    }
  }
  return std::nullopt;
}

void Tally::Add(const std::string& result, int status, bool replies_lost) {
  auto counted =
      std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == result; });
  if (counted == counts_.end()) {
    counts_.emplace_back(result, 1);
  } else {
    ++counted->second;
  }
  // Two converters with one MAC (64) before no reply (2) before refused (1) before done (0).
  status_ = std::max(status_, status);
  replies_lost_ = replies_lost_ || replies_lost;
}

std::size_t Tally::Finished() const {
  std::size_t finished = 0;
  for (const auto& [result, number] : counts_) {
    finished += number;
  }
  return finished;
}

std::size_t Tally::Count(const std::string& result) const {
  auto counted =
      std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == result; });
  return counted == counts_.end() ? 0 : counted->second;
}

void Tally::Summarize(std::ostream& err, const std::string& command, std::size_t count, Counted what,
                      const Interfaces& interfaces) const {
  if (status_ == kExitOk) {
    return;
  }
  std::string results;  // "900 done, 100 no-reply": the result words are the same in every language
  for (const char* result :
       {"unchanged", "done", "refused", "no-reply", "not found", "not-back", "invalid"}) {
    if (const std::size_t number = Count(result); number > 0) {
      results += (results.empty() ? "" : ", ") + std::to_string(number) + ' ' + result;
    }
  }
  const std::string counted = std::to_string(count);
  err << "kt4ctl " << command << ": "
      << (what == Counted::kRows
              ? TrFillPlural("%s row: %s", "%s rows: %s", count, {counted, results})
              : TrFillPlural("%s converter: %s", "%s converters: %s", count, {counted, results}))
      << '\n';
  if (replies_lost_) {
    err << Tr(
        "kt4ctl: this computer dropped replies (its receive buffer was full); raise net.core.rmem_max "
        "(see the README) and try the converters without reply again\n");
  }
  if (Count("unchanged") + Count("done") + Count("refused") + Count("invalid") == 0) {
    ExplainSilence(err, Tr("no converter answered"), interfaces);
  }
}

// The stop's line is three clauses, each counted by its own number: what finished of what was run, the
// requests sent without an answer yet, and those never sent.
int ReportStop(std::ostream& err, const std::string& command, int signal, std::size_t finished,
               std::size_t count, Counted what, std::size_t in_flight, std::size_t unsent) {
  const std::string name = StopSignals::Name(signal);
  const std::string done = std::to_string(finished);
  const std::string all = std::to_string(count);
  err << "kt4ctl " << command << ": "
      << (what == Counted::kRows
              ? TrFillPlural("stopped by %s; %s of %s row finished", "stopped by %s; %s of %s rows finished",
                             count, {name, done, all})
              : TrFillPlural("stopped by %s; %s of %s converter finished",
                             "stopped by %s; %s of %s converters finished", count, {name, done, all}));
  if (in_flight > 0) {
    err << "; "
        << TrFillPlural(
               "%s request was sent without an answer yet (it may have reached its converter)",
               "%s requests were sent without an answer yet (they may have reached their converters)",
               in_flight, {std::to_string(in_flight)});
  }
  if (unsent > 0) {
    err << "; "
        << TrFillPlural("%s request was not sent", "%s requests were not sent", unsent,
                        {std::to_string(unsent)});
  }
  err << '\n';
  return StopSignals::ExitStatus(signal);
}

addp::BatchRequest ChangeRequest(const Mac& mac, bool dhcp, std::uint32_t ip, std::uint32_t mask,
                                 std::uint32_t gateway, bool query_first) {
  addp::BatchRequest request{dhcp ? addp::BatchOperation::kSetDhcp : addp::BatchOperation::kSetNetwork, mac};
  request.ip = ip;
  request.netmask = mask;
  request.gateway = gateway;
  request.dhcp = 1;
  request.check_twins = true;
  request.query_first = query_first;
  return request;
}

int TellAfterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                 int status) {
  // A second converter heard with a request's MAC after its exchange had ended: the row speaks of one of
  // them, and a request reached both (or would), as with two converters heard in time.
  for (const addp::LateTwin& late : summary.late_twins) {
    const std::string mac = MacText(late.request.mac);
    const std::string addresses = AddpFormatIpv4(late.twins[0]) + ", " + AddpFormatIpv4(late.twins[1]);
    err << "kt4ctl " << command << ": "
        << (late.answered_request
                ? TrFill("a second converter answered with the MAC %s (%s) after its answer was taken: the "
                         "request reached both",
                         {mac, addresses})
                : TrFill("a second converter answered with the MAC %s (%s) after its answer was taken: a "
                         "request to it would reach both",
                         {mac, addresses}))
        << '\n';
    status = std::max(status, kExitUsage);
  }
  // Replies dropped meanwhile: besides a request left without its answer (told above), one of them may
  // have been a second converter's.
  if (summary.dropped > 0) {
    err << "kt4ctl " << command << ": "
        << TrFillPlural(
               "this computer dropped %s reply meanwhile (its receive buffer was full): a second "
               "converter answering with one of these MACs may have gone unheard",
               "this computer dropped %s replies meanwhile (its receive buffer was full): a second "
               "converter answering with one of these MACs may have gone unheard",
               summary.dropped, {std::to_string(summary.dropped)})
        << '\n';
  }
  return status;
}

int EndConverterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                    int signal, const Tally& tally, std::size_t count, bool rows,
                    const Interfaces& interfaces) {
  if (summary.stopped) {
    return ReportStop(err, command, signal, tally.Finished(), count, Counted::kConverters, summary.in_flight,
                      summary.unsent);
  }
  if (rows) {
    tally.Summarize(err, command, count, Counted::kConverters, interfaces);
  }
  return TellAfterRun(err, command, summary, tally.Status());
}

std::vector<Column> ResultColumns(bool with_line) {
  std::vector<Column> columns;
  if (with_line) {
    columns.push_back({"line", TrMark("LINE"), 5});
  }
  columns.insert(
      columns.end(),
      {{"mac", TrMark("MAC"), 17}, {"result", TrMark("RESULT"), 9}, {"message", TrMark("MESSAGE")}});
  return columns;
}

std::vector<Cell> ResultRow(const Target& target, bool with_line, const std::string& result,
                            const std::string& message) {
  std::vector<Cell> row;
  if (with_line) {
    row.push_back(Cell::Number(target.line));
  }
  row.insert(row.end(), {Cell::Text(MacText(target.mac)), Cell::Text(result), Cell::Text(message)});
  return row;
}

}  // namespace kt4::cli
