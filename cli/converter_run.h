// The runner of the commands on many converters: info, set and reboot (MAC addresses on the command
// line, or reboot's list file) and apply (a site file). Each run makes one discovery context and one
// batch of requests on the --interface addresses, catches the stop signals from before its first request
// leaves, sends every converter's request at once, and counts what each came to: a result row per
// converter, a summary line of the failures on standard error, and the worst exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addp/addp.h"
#include "addp/batch.h"
#include "cli/args.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/request_outcome.h"
#include "cli/targets.h"
#include "journal/entry.h"
#include "platform/base/stop_signals.h"

namespace kt4::cli {

// A command on converters named by MAC: info, set or reboot.
struct ConverterCommand {
  const char* name;
  const char* help;  // its --help, marked with TrMark
  std::span<const OptionSpec> options;
};

struct ConverterInvocation {
  ParsedArgs parsed;
  std::vector<Target> targets;
  bool from_file = false;  // reboot --file
  OutputFormat format = OutputFormat::kTable;
  Interfaces interfaces;
};

// What info, set and reboot start with: the parse, --help, the MACs (from the command line, or from
// --file where the command takes it), the output format and the --interface values. nullopt when the
// command ends there (*status: kExitOk after the help, kExitUsage after a usage error).
std::optional<ConverterInvocation> StartConverterCommand(const ConverterCommand& command, const Args& args,
                                                         std::ostream& out, std::ostream& err, int* status);

// The discovery client for a run, on the --interface addresses, and the batch on it. The signals are
// caught from before the first request goes out, so that what was heard is never lost to one.
class ConverterRun {
 public:
  ConverterRun(const Interfaces& interfaces, std::string_view password, std::ostream& err);
  // A context could be made: requests can go out.
  bool Ready() const { return batch_.has_value(); }
  AddpContext* context() const { return context_.get(); }
  const Interfaces& interfaces() const { return interfaces_; }
  addp::RequestBatch& batch() { return *batch_; }
  // A batch that carries `password`, for the requests after a run without one (apply's queries).
  void UsePassword(std::string_view password);
  // The stop signal that came, or 0.
  int Signal() const { return signals_.Received(); }
  // Runs the batch until every request has ended or a signal came.
  addp::BatchSummary Run(const std::function<void(const addp::BatchResult&)>& done);

 private:
  struct ContextDeleter {
    void operator()(AddpContext* context) const { AddpFree(context); }
  };

  Interfaces interfaces_;
  std::unique_ptr<AddpContext, ContextDeleter> context_;
  StopSignals signals_;
  std::optional<addp::RequestBatch> batch_;
};

// What a converter reported to the query just before a change (for the journal's `before`, or what an
// undo compares): its settings, nullopt when it did not answer; or that two converters answer with its
// MAC, the outcome to tell, and then nothing is sent to it.
struct PreviousSettings {
  std::optional<journal::NetworkSettings> settings;
  std::optional<RequestOutcome> twins;
};

// One query per target, all at once, on `run` (which needs no password for them). With `warn_silent`, a
// converter that does not answer is named on `err`: its journal entry records no `before`, and its change
// goes on. nullopt, or the exit status after a signal stopped the queries (nothing was changed).
std::optional<int> QueryPrevious(ConverterRun& run, const std::vector<Target>& targets,
                                 const std::string& command, std::vector<PreviousSettings>& previous,
                                 std::ostream& err, bool warn_silent = true);

// The batch's request that changes one converter's IP settings: DHCP, or a static address with its mask
// and gateway; checked for a second converter with its MAC, and with `query_first` asking for its
// converter before the change goes out.
addp::BatchRequest ChangeRequest(const Mac& mac, bool dhcp, std::uint32_t ip, std::uint32_t mask,
                                 std::uint32_t gateway, bool query_first);

// What a run counts in its summary and its stop: the rows of a file (apply) or converters.
enum class Counted { kRows, kConverters };

// What a run over many converters heard: how many of each result, and the worst exit status.
class Tally {
 public:
  void Add(const std::string& result, int status, bool replies_lost = false);
  int Status() const { return status_; }
  std::size_t Finished() const;
  std::size_t Count(const std::string& result) const;

  // One line on `err` when not every one was done ("kt4ctl apply: 1000 rows: 900 done, 100 no-reply"),
  // and what the failures suggest. `what` says what the `count` things run are.
  void Summarize(std::ostream& err, const std::string& command, std::size_t count, Counted what,
                 const Interfaces& interfaces) const;

 private:
  std::vector<std::pair<std::string, std::size_t>> counts_;  // by result: done, refused, no-reply, ...
  int status_ = kExitOk;
  bool replies_lost_ = false;
};

// A run that a signal ended: what became of the rest, on standard error. Gives the exit status.
int ReportStop(std::ostream& err, const std::string& command, int signal, std::size_t finished,
               std::size_t count, Counted what, std::size_t in_flight, std::size_t unsent);

// After a run's last answer: a second converter that answered with a request's MAC after its exchange
// had ended (the request reached both, or a request would), and replies this computer dropped meanwhile,
// on `err`. Gives `status`, or kExitUsage after a late second converter, as for one heard in time.
int TellAfterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                 int status);

// The end of info, set and reboot: a stopped run says what became of the rest; a run over several
// converters (`rows`) sums up its failures. Gives the exit status.
int EndConverterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                    int signal, const Tally& tally, std::size_t count, bool rows,
                    const Interfaces& interfaces);

// The result rows of set and reboot: the file's line when the converters came from one.
std::vector<Column> ResultColumns(bool with_line);
std::vector<Cell> ResultRow(const Target& target, bool with_line, const std::string& result,
                            const std::string& message);

}  // namespace kt4::cli
