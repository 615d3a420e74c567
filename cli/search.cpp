// kt4ctl search: one discovery request to every converter on the chosen interfaces, and a row for each
// converter that answers, as it answers.
#include <deque>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "addp/batch.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/mac_cache.h"
#include "cli/request_outcome.h"
#include "cli/site.h"
#include "platform/base/stop_signals.h"

namespace kt4::cli {

namespace {

using namespace std::chrono_literals;

// How long a search's JSON or CSV row waits for its converter's replies on the other interfaces.
constexpr auto kInterfaceSettle = 500ms;

constexpr const char* kSearchHelp =
    TrMark(R"(Usage: kt4ctl search [--interface ADDR]... [--wait SECONDS] [--expect N] [--json | --csv]

Sends one discovery request and lists every converter that answers within the wait, one row
each: MAC address, mode (dhcp or static), IP address, subnet mask, gateway, name, model,
firmware and the local interfaces it answered on (separated by blanks). The first five columns
are kt4ctl apply's, so that 'kt4ctl search --csv > site.csv' keeps a site's settings in a file
that 'kt4ctl apply site.csv' puts back. A setting that a converter does not report is left
empty (null in JSON). Two converters that report the same IP address are named on standard
error. Two converters that answer with one MAC address (a cloned module, a wrong label) are two
rows, told apart by their IP addresses, and standard error names the MAC and both addresses: a
request to that MAC would reach both.

  --interface ADDR   search on the local interface with this IPv4 address; repeatable
                     (default: KT4_ADDP_INTERFACES, else every interface that is up)
  --wait SECONDS     how long replies are collected (default 3)
  --expect N         stop as soon as N converters have answered; fewer within the wait is
                     a failure (exit status 2)
  --json             one JSON object per converter and line
  --csv              CSV with a header line and one row per converter

Rows are printed as the converters answer; only a table on a terminal waits for the end of the
search, to align its columns. On several interfaces a row waits up to 0.5 s for its converter's
replies on the others, so that it names each; a reply that comes later is named on standard
error. Replies are read as they come, into memory, whatever standard output does (a pipe read
late, a paused terminal). Replies that this computer dropped all the same (its receive buffer
was full, or more waited in memory than it keeps) are counted on standard error, each with its
cure, and fail the search: the list may then lack converters that answered. With --expect,
standard error tells such lost replies from converters that did not answer.

CSV cells that a spreadsheet would read as a formula (a name beginning with =, +, - or @) are
written with a leading ', which apply reads back as the text it was.

KT4_ADDP_INTERFACES, when set, must name at least one IPv4 address of this computer; its other
entries are named on standard error and skipped. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the
search early: the converters heard so far are printed, and the exit status is the shell's for
the signal (128 + its number: 130, 143, 129).

Exit status: 0 converters answered, 2 none did (or fewer than --expect, or this computer
dropped replies), 64 usage; 128 + the signal's number when a signal stopped the search.
)");

// A converter as the search lists it. apply's columns come first and in apply's order, so that a search's
// file is a file for apply, with its header or without it.
// A table for a terminal waits for the end to align its columns; one that goes to a pipe or a file is
// printed as the converters answer, in fixed columns that a longer value pushes to the right.
const std::vector<Column>& SearchColumns(bool fixed_widths) {
  static const std::vector<Column> aligned = {
      {"mac", TrMark("MAC")},     {"mode", TrMark("MODE")},         {"ip", TrMark("IP ADDRESS")},
      {"mask", TrMark("MASK")},   {"gateway", TrMark("GATEWAY")},   {"name", TrMark("NAME")},
      {"model", TrMark("MODEL")}, {"firmware", TrMark("FIRMWARE")}, {"interface", TrMark("INTERFACE")}};
  static const std::vector<Column> fixed = {
      {"mac", TrMark("MAC"), 17},         {"mode", TrMark("MODE"), 6},
      {"ip", TrMark("IP ADDRESS"), 15},   {"mask", TrMark("MASK"), 15},
      {"gateway", TrMark("GATEWAY"), 15}, {"name", TrMark("NAME"), 16},
      {"model", TrMark("MODEL"), 16},     {"firmware", TrMark("FIRMWARE"), 30},
      {"interface", TrMark("INTERFACE")}};
  return fixed_widths ? fixed : aligned;
}

std::vector<Cell> SearchRow(const HeardConverter& converter) {
  const AddpDevice& device = converter.device;
  std::string interfaces;
  for (std::uint32_t local : converter.interfaces) {
    interfaces += (interfaces.empty() ? "" : " ") + AddpFormatIpv4(local);
  }
  return {Cell::Text(AddpFormatMac(device.mac)),
          ModeCell(device),
          AddressCell(device, kAddpFieldIp, device.ip),
          AddressCell(device, kAddpFieldNetmask, device.netmask),
          AddressCell(device, kAddpFieldGateway, device.gateway),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          Cell::Text(interfaces)};
}

// What search was asked for.
struct SearchRequest {
  OutputFormat format = OutputFormat::kTable;
  double wait_seconds = 0;
  std::optional<long> expect;  // --expect N
  Interfaces interfaces;
};

// The parse of search's command line. nullopt when the command ends there (*status: kExitOk after the
// help, kExitUsage after a usage error).
std::optional<SearchRequest> ParseSearch(const Args& args, std::ostream& out, std::ostream& err,
                                         int* status) {
  static const OptionSpec options[] = {
      kInterfaceOption, {"--wait", true}, {"--expect", true}, kJsonOption, kCsvOption};
  const std::string command = "search";
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kSearchHelp, command, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  *status = kExitUsage;
  if (!parsed->positional().empty()) {
    UsageError(err, command, Tr("unexpected argument ") + parsed->positional()[0]);
    return std::nullopt;
  }
  SearchRequest request;
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return std::nullopt;
  }
  request.format = *format;
  std::optional<double> wait_seconds = SearchWaitSeconds(*parsed, err, command);
  if (!wait_seconds) {
    return std::nullopt;
  }
  request.wait_seconds = *wait_seconds;
  if (std::optional<std::string> text = parsed->Value("--expect")) {
    request.expect = ParseInteger(*text, 1, 1000000);
    if (!request.expect) {
      UsageError(err, command, Tr("--expect: a number of converters, not ") + *text);
      return std::nullopt;
    }
  }
  const std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!CheckInterfaces(interfaces, err, command)) {
    return std::nullopt;
  }
  request.interfaces = InterfaceAddresses(interfaces);
  return request;
}

// The rows of a search as the converters answer (a table for a terminal waits to be aligned), each
// flushed, so that a program reading them, or a person who stops the search, has every row heard so far.
// The request leaves on every interface at once, so a converter that hears it on several answers on each
// within moments: its row waits for those replies, at most kInterfaceSettle, to name every interface. A
// reply later than that gets no second row; standard error names it.
class SearchRows {
 public:
  SearchRows(std::ostream& out, std::ostream& err, OutputFormat format, std::size_t interface_count)
      : out_(out),
        err_(err),
        streaming_(!(format == OutputFormat::kTable && IsTerminal(out))),
        interface_count_(interface_count),
        writer_(out, format, SearchColumns(streaming_)) {}

  // A reply heard; false once `expect` converters have answered.
  bool Heard(const addp::HeardReply& reply, std::optional<long> expect) {
    const AddpDevice& device = reply.device;
    std::size_t index = 0;
    const HeardSite::Heard heard = site_.Add(reply, &index);
    const std::size_t answered_on = site_.converters()[index].interfaces.size();
    if (heard == HeardSite::Heard::kNew) {
      printed_.push_back(false);
      if (streaming_) {
        waiting_.emplace_back(index, clock::Now());
      }
    } else if (heard == HeardSite::Heard::kOnAnotherInterface && printed_[index]) {
      err_ << "kt4ctl search: "
           << TrFill("%s answered on %s too, after its row was printed",
                     {AddpFormatMac(device.mac), AddpFormatIpv4(device.local_address)})
           << '\n';
    }
    if (streaming_ && heard != HeardSite::Heard::kAgain && answered_on >= interface_count_) {
      Print(index);  // nothing more to wait for
    }
    return !(expect && static_cast<long>(site_.size()) >= *expect);
  }

  // Prints the rows that have waited long enough for their other interfaces; with `all`, every one.
  void PrintSettled(bool all) {
    while (!waiting_.empty() && (all || clock::Now() - waiting_.front().second >= kInterfaceSettle)) {
      Print(waiting_.front().first);
      waiting_.pop_front();
    }
  }

  // Prints every row not printed yet (a table for a terminal: all of them).
  void Finish() {
    PrintSettled(true);
    for (std::size_t i = 0; i < site_.size(); ++i) {
      Print(i);
    }
    writer_.Finish();
  }

  const HeardSite& site() const { return site_; }

 private:
  void Print(std::size_t index) {
    if (!printed_[index]) {
      printed_[index] = true;
      writer_.Add(SearchRow(site_.converters()[index]));
      out_.flush();
    }
  }

  std::ostream& out_;
  std::ostream& err_;
  bool streaming_;
  std::size_t interface_count_;
  RowWriter writer_;
  HeardSite site_;
  std::vector<bool> printed_;                                     // by place in the site
  std::deque<std::pair<std::size_t, clock::TimePoint>> waiting_;  // rows not printed yet, first heard when
};

// Fewer converters than --expect: how many were heard of how many, and when this computer dropped
// replies, how many of the rest may have answered all the same. A sentence of several numbers is made of
// clauses, each whole and counted by its own number.
std::string FewerThanExpected(std::uint64_t heard, std::uint64_t expected, std::uint64_t dropped,
                              const std::string& waited) {
  const std::string heard_text = std::to_string(heard);
  const std::string expected_text = std::to_string(expected);
  const std::string dropped_text = std::to_string(dropped);
  const std::uint64_t missing = expected - heard;
  const std::string missing_text = std::to_string(missing);
  if (dropped == 0) {
    // The noun follows the converters expected, the verb those that answered: one expected has its own.
    return "kt4ctl: " +
           (expected == 1
                ? TrFill("%s of %s converter answered within %s", {heard_text, expected_text, waited})
                : TrFillPlural("%s of %s converters answered within %s",
                               "%s of %s converters answered within %s", heard,
                               {heard_text, expected_text, waited})) +
           '\n';
  }
  std::string text =
      "kt4ctl: " +
      (expected == 1 ? TrFill("%s of %s converter was heard within %s", {heard_text, expected_text, waited})
                     : TrFillPlural("%s of %s converters was heard within %s",
                                    "%s of %s converters were heard within %s", heard,
                                    {heard_text, expected_text, waited})) +
      "; ";
  if (dropped >= missing) {
    return text +
           TrFillPlural(
               "the other %s may have answered too: its reply may be among the %s this computer dropped",
               "the other %s may have answered too: their replies may be among the %s this computer "
               "dropped",
               missing, {missing_text, dropped_text}) +
           '\n';
  }
  const std::uint64_t silent = missing - dropped;
  return text +
         TrFillPlural("at least %s did not answer", "at least %s did not answer", silent,
                      {std::to_string(silent)}) +
         ", " +
         TrFillPlural("and %s more may have answered: this computer dropped %s reply",
                      "and %s more may have answered: this computer dropped %s replies", dropped,
                      {dropped_text, dropped_text}) +
         '\n';
}

// What the end of a search says on standard error, after its rows: replies this computer dropped, a
// signal, fewer converters than --expect, or none at all. Gives the exit status.
int EndSearch(const SearchRequest& request, const addp::SiteSearchSummary& summary, const HeardSite& site,
              int signal, std::ostream& err) {
  std::ostringstream waited;
  waited << request.wait_seconds << " s";
  // The rows heard are out already; each loss is said, with its own cure, and fails the search.
  const std::uint64_t in_kernel = summary.dropped - summary.dropped_in_memory;
  if (in_kernel > 0) {
    err << TrFillPlural(
               "kt4ctl search: this computer dropped %s reply (its receive buffer was full): converters that "
               "answered may be missing from the list\n",
               "kt4ctl search: this computer dropped %s replies (its receive buffer was full): converters "
               "that answered may be missing from the list\n",
               in_kernel, {std::to_string(in_kernel)})
        << Tr("kt4ctl search: raise the limit of the receive buffer (sudo sysctl -w "
              "net.core.rmem_max=4194304, see the README), or search fewer converters at once (one "
              "network at a time with --interface)\n");
  }
  if (summary.dropped_in_memory > 0) {
    err << TrFillPlural(
               "kt4ctl search: %s reply found no room in memory (more waited at once than kt4ctl keeps while "
               "its output is slower than the replies come): converters that answered may be missing from "
               "the list\n",
               "kt4ctl search: %s replies found no room in memory (more waited at once than kt4ctl keeps "
               "while its output is slower than the replies come): converters that answered may be missing "
               "from the list\n",
               summary.dropped_in_memory, {std::to_string(summary.dropped_in_memory)})
        << Tr("kt4ctl search: write the list to a file, or search fewer converters at once (one network at "
              "a time with --interface)\n");
  }
  if (signal != 0) {
    err << TrFillPlural("kt4ctl search: stopped by %s; %s converter had answered\n",
                        "kt4ctl search: stopped by %s; %s converters had answered\n", site.size(),
                        {StopSignals::Name(signal), std::to_string(site.size())});
    return StopSignals::ExitStatus(signal);
  }
  const std::optional<long> expect = request.expect;
  if (expect && static_cast<long>(site.size()) < *expect) {
    err << FewerThanExpected(site.size(), static_cast<std::uint64_t>(*expect), summary.dropped, waited.str());
    return kExitNoReply;
  }
  if (site.size() == 0 && summary.dropped == 0) {
    ExplainSilence(err, TrFill("no converter answered within %s", {waited.str()}), request.interfaces);
    return kExitNoReply;
  }
  return summary.dropped > 0 ? kExitNoReply : kExitOk;
}

int Search(const Args& args, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  const std::optional<SearchRequest> request = ParseSearch(args, out, err, &status);
  if (!request) {
    return status;
  }
  struct ContextDeleter {
    void operator()(AddpContext* context) const { AddpFree(context); }
  };
  std::unique_ptr<AddpContext, ContextDeleter> context(AddpInit(kAddpMagic));
  if (context == nullptr) {
    err << Tr("kt4ctl: the discovery client could not start (no sockets?)\n");
    return kExitNoReply;
  }
  // Caught from before the request goes out, so that what was heard is never lost to a signal.
  StopSignals signals;
  SearchRows rows(out, err, request->format, addp::SendingAddresses(request->interfaces).size());
  addp::SiteSearchOptions options;
  options.interfaces = request->interfaces;
  const addp::SiteSearchSummary summary = addp::SearchSite(
      context.get(), NominalSeconds(request->wait_seconds),
      [&](const addp::HeardReply& reply) { return rows.Heard(reply, request->expect); },
      [&] {
        // Asked after every pass over the sockets, and at least every slice of the search.
        rows.PrintSettled(false);
        return signals.Received() != 0;
      },
      options);
  if (!summary.searched) {
    err << Tr("kt4ctl: the search could not start (no socket could be opened)\n");
    return kExitNoReply;
  }
  rows.Finish();
  std::set<std::string> macs;
  for (const HeardConverter& converter : rows.site().converters()) {
    macs.insert(AddpFormatMac(converter.device.mac));
  }
  WriteMacCache(macs);
  FlagSharedAddresses(rows.site(), err);
  FlagSharedMacs(rows.site(), err);
  return EndSearch(*request, summary, rows.site(), signals.Received(), err);
}

}  // namespace

const Command kSearchCommand{
    "search",
    TrMark(R"(  search                     list the converters that answer a discovery request, one row
                             each with its settings (search --csv > site.csv keeps a site)
)"),
    Search};

}  // namespace kt4::cli
