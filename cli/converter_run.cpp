#include "cli/converter_run.h"

#include <algorithm>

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
  ++total_;
}

std::size_t Tally::Count(const std::string& result) const {
  auto counted =
      std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == result; });
  return counted == counts_.end() ? 0 : counted->second;
}

void Tally::Summarize(std::ostream& err, const std::string& command, std::size_t count, const char* what,
                      const Interfaces& interfaces) const {
  if (status_ == kExitOk) {
    return;
  }
  err << "kt4ctl " << command << ": " << count << ' ' << what << ':';
  const char* separator = " ";
  for (const char* result :
       {"unchanged", "done", "refused", "no-reply", "not found", "not-back", "invalid"}) {
    if (const std::size_t number = Count(result); number > 0) {
      err << separator << number << ' ' << result;
      separator = ", ";
    }
  }
  err << '\n';
  if (replies_lost_) {
    err << Tr(
        "kt4ctl: this computer dropped replies (its receive buffer was full); raise net.core.rmem_max "
        "(see the README) and try the converters without reply again\n");
  }
  if (Count("unchanged") + Count("done") + Count("refused") + Count("invalid") == 0) {
    ExplainSilence(err, Tr("no converter answered"), interfaces);
  }
}

int ReportStop(std::ostream& err, const std::string& command, int signal, std::size_t finished,
               std::size_t count, const char* what, std::size_t in_flight, std::size_t unsent) {
  err << "kt4ctl " << command << Tr(": stopped by ") << StopSignals::Name(signal) << "; " << finished
      << Tr(" of ") << count << ' ' << what << Tr(" finished");
  if (in_flight > 0) {
    err << "; " << in_flight << (in_flight == 1 ? Tr(" request was") : Tr(" requests were"))
        << Tr(" sent without an answer yet (they may have reached their converters)");
  }
  if (unsent > 0) {
    err << "; " << unsent << (unsent == 1 ? Tr(" request was") : Tr(" requests were")) << Tr(" not sent");
  }
  err << '\n';
  return StopSignals::ExitStatus(signal);
}

int EndConverterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                    int signal, const Tally& tally, std::size_t count, bool rows,
                    const Interfaces& interfaces) {
  if (summary.stopped) {
    return ReportStop(err, command, signal, tally.Finished(), count, Tr("converters"), summary.in_flight,
                      summary.unsent);
  }
  if (rows) {
    tally.Summarize(err, command, count, Tr("converters"), interfaces);
  }
  return tally.Status();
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
