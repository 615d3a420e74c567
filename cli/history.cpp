// kt4ctl history: the journal of changes, newest first, one row per change (its entry and its outcome
// joined).
#include <optional>

#include "cli/change_journal.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/targets.h"

namespace kt4::cli {

namespace {

// Prints recorded changes of converters, all of them or those of one MAC address. History parses
// the arguments, turns a MAC into a journal filter and has ReadJournal load the matching changes
// before the first row is written. JSON then takes a path of its own, with each change serialised
// by the journal code, while a table and CSV go through a RowWriter. Their columns differ in order
// and content, and cells are matched to columns by position, so a column and its cell must change
// together.
constexpr const char* kHistoryHelp = TrMark(R"(Usage: kt4ctl history [MAC] [--json | --csv]

Lists the journal of changes, newest first: every change that kt4ctl (set, apply, undo, usb
set, usb load, usb undo) and the KT4Config window sent to a converter, one row each, with its
id, time (UTC), program, road (network or usb), converter (its MAC; on the USB road the
adapter's device path, and the MAC where the console gave it), the settings it replaced and
those it sent (before → after), and its result: done, refused or no-reply on the network
road; on the USB road written, or each setting's (written, refused, unconfirmed, not sent).
A change whose program ended before it knew the outcome is "outcome unknown" ("unknown" in
JSON and CSV). With MAC, only that converter's changes. kt4ctl undo and kt4ctl usb undo put a
change's previous settings back, the newest one or the one whose id they are given.

The journal is $XDG_STATE_HOME/KT4Config/changes.jsonl (~/.local/state/KT4Config/ when the
variable is unset, empty or not an absolute path); older entries are in changes.jsonl.1 beside
it. A damaged line (a crash or a full disk in the middle of a write) is named on standard error
with its file and line, and skipped; the rest is read.

Output: a table; --json one JSON object per change with the keys id, time, program, road, mac,
port, before, after and result (mac or port null where the road has none; before and after
objects with the keys mode, ip, mask, gateway on the network road, and ip, submask, gateway,
dhcp, speed, profile on the USB road, or before null when it was not recorded; result a word,
"unknown", or on the USB road an object with each setting's word); --csv the same keys as
columns, before, after and result as text.

Exit status: 0, also for an empty journal; 64 usage, or a journal that cannot be read.
)");

// The USB road gives the device path and, when the console told it, the MAC after a blank, as in
// "/dev/ttyUSB0 00:40:9d:01:02:03". std::get throws for a write that is neither kind, so a further
// kind needs its own branch before it.
std::string ConverterText(const journal::Entry& entry) {
  if (const auto* network = std::get_if<journal::NetworkWrite>(&entry.write)) {
    return network->mac;
  }
  const auto& usb = std::get<journal::UsbWrite>(entry.write);
  return usb.mac ? usb.port + ' ' + *usb.mac : usb.port;
}

int History(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kJsonOption, kCsvOption};
  const std::string command = "history";
  int status = kExitOk;
  std::optional<ParsedArgs> parsed =
      ParseCommandArgs(args, options, kHistoryHelp, command, out, err, &status);
  // No parsed arguments does not have to mean a mistake: --help ends here too, so the exit status
  // is the one ParseCommandArgs stored.
  if (!parsed) {
    return status;
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  journal::Filter filter;
  // MacArguments treats an empty list as a usage error, whereas history without a MAC means the
  // whole journal; hence the check before the call.
  if (!parsed->positional().empty()) {
    std::optional<std::vector<Target>> targets = MacArguments(*parsed, err, command, &status);
    if (!targets) {
      return status;
    }
    // Two different MACs pass MacArguments and are stopped here, because the filter holds a single
    // one.
    if (targets->size() != 1) {
      return UsageError(err, command, Tr("give at most one MAC address"));
    }
    filter.mac = targets->front().mac;
  }
  const std::optional<journal::History> history = ReadJournal(command, filter, err, &status);
  if (!history) {
    return status;
  }
  // JSON does not go through RowWriter: before, after and a USB result can be objects, and a Cell
  // holds only text, a number, true/false or null.
  if (*format == OutputFormat::kJson) {
    for (const journal::Change& change : history->changes) {
      out << journal::ChangeJson(change) << '\n';
    }
    out.flush();
    return kExitOk;
  }
  std::vector<Column> columns;
  if (*format == OutputFormat::kCsv) {
    columns = {{"id", "id"},         {"time", "time"},   {"program", "program"},
               {"road", "road"},     {"mac", "mac"},     {"port", "port"},
               {"before", "before"}, {"after", "after"}, {"result", "result"}};
  } else {
    // No column has a width, so RowWriter keeps the rows back and aligns them in Finish.
    columns = {{"time", TrMark("TIME")},           {"id", TrMark("ID")},
               {"program", TrMark("PROGRAM")},     {"road", TrMark("ROAD")},
               {"converter", TrMark("CONVERTER")}, {"change", TrMark("BEFORE → AFTER")},
               {"result", TrMark("RESULT")}};
  }
  RowWriter writer(out, *format, columns);
  for (const journal::Change& change : history->changes) {
    const journal::Entry& entry = change.entry;
    const std::optional<std::string> result = OutcomeText(change.outcome);
    const Cell time = Cell::Text(journal::FormatTime(entry.time));
    const Cell program = Cell::Text(journal::ProgramName(entry.program));
    const Cell road = Cell::Text(journal::RoadName(entry.road()));
    if (*format == OutputFormat::kCsv) {
      const auto* network = std::get_if<journal::NetworkWrite>(&entry.write);
      const auto* usb = std::get_if<journal::UsbWrite>(&entry.write);
      // When the write is not a network one, usb is dereferenced without a check; this holds as
      // long as an entry has just these two kinds of write.
      const bool before_known = network != nullptr ? network->before.has_value() : usb->before.has_value();
      // Wrapping the network MAC in an optional gives both branches one type; a USB change may
      // have no MAC.
      const std::optional<std::string> mac = network != nullptr ? std::optional(network->mac) : usb->mac;
      // The order follows the nine CSV columns above. Null leaves the cell empty: the port on the
      // network road, the MAC where the console gave none, and before when it was not recorded.
      writer.Add({Cell::Text(entry.id), time, program, road, mac ? Cell::Text(*mac) : Cell::Null(),
                  usb != nullptr ? Cell::Text(usb->port) : Cell::Null(),
                  before_known ? Cell::Text(BeforeText(entry)) : Cell::Null(), Cell::Text(AfterText(entry)),
                  Cell::Text(result.value_or("unknown"))});
    } else {
      // The table joins before and after in one cell, and its word for a missing outcome is
      // translated; CSV keeps the fixed word "unknown", which programs can compare.
      writer.Add({time, Cell::Text(entry.id), program, road, Cell::Text(ConverterText(entry)),
                  Cell::Text(BeforeText(entry) + " → " + AfterText(entry)),
                  Cell::Text(result ? *result : Tr("outcome unknown"))});
    }
  }
  // Without this call the table would stay in the writer and never be printed.
  writer.Finish();
  return kExitOk;
}

}  // namespace

const Command kHistoryCommand{"history",
                              TrMark(R"(  history [MAC]              the journal of changes, newest first
)"),
                              History};

}  // namespace kt4::cli
