// kt4ctl info: the network details of converters named by MAC, one query each, all at once.
#include "addp/batch.h"
#include "cli/command.h"
#include "cli/converter_run.h"
#include "cli/request_outcome.h"
#include "cli/site.h"

namespace kt4::cli {

namespace {

// Queries converters for their network details and prints them as they arrive. Info submits one
// query per MAC to a batch, then runs it; a callback judges each result, counts it in a tally and
// prints it. One MAC gives a full record on success and an explanation on standard error
// otherwise, while several give a row for each result, failures included. InfoColumns and InfoRow
// define the details in one shared order, from which the list's columns and rows are derived by
// index. EndConverterRun turns the tally, or a signal, into the exit status.
constexpr const char* kInfoHelp = TrMark(R"(Usage: kt4ctl info MAC... [--interface ADDR]... [--json | --csv]

Asks converters for their network details: one discovery request for each MAC address, up to
7.5 s for its reply, all of them at once. MAC is written 00:40:9d:01:02:03 or
00-40-9D-01-02-03; a converter is named once.

With one MAC address, its details one per line (--json: one object; --csv: a header and a row),
and nothing on standard output when it does not answer. With several, one row per converter as
its answer comes (or its wait ends): MAC, result (done, no-reply or invalid) and its details; a
summary of the converters that did not answer goes to standard error. An answer waits 0.2 s for
a second converter with the same MAC address: when two answer (a cloned module, a wrong label),
the MAC is refused (invalid, exit status 64), naming both addresses.

Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run: no further request is sent and the rows heard
so far are printed.

Exit status: 0 answered, 2 some converter did not, 64 usage or two converters with one MAC;
128 + the signal's number when a signal ended the run.
)");

// One converter's record: a line each for a person, every detail of its reply.
const std::vector<Column>& InfoColumns() {
  // The order is a contract: InfoRow fills the cells in it, the list functions skip index 0 as the
  // MAC, and kShown picks cells by index. A new column needs its cell at the same place in
  // InfoRow.
  static const std::vector<Column> columns = {{"mac", TrMark("MAC address")},
                                              {"ip", TrMark("IP address")},
                                              {"mask", TrMark("Subnet mask")},
                                              {"gateway", TrMark("Gateway")},
                                              {"dns", TrMark("DNS server")},
                                              {"dhcp", TrMark("DHCP")},
                                              {"name", TrMark("Name")},
                                              {"domain", TrMark("Domain")},
                                              {"model", TrMark("Model")},
                                              {"firmware", TrMark("Firmware")},
                                              {"hardware_type", TrMark("Hardware type")},
                                              {"hardware_revision", TrMark("Hardware revision")},
                                              {"realport_port", TrMark("RealPort TCP port")},
                                              {"serial_ports", TrMark("Serial ports")},
                                              {"interface", TrMark("Interface")}};
  return columns;
}

std::vector<Cell> InfoRow(const AddpDevice& device, OutputFormat format) {
  // Optional values are passed with their kAddpField bit, which says whether the reply carried
  // them, so a reported zero can be told from a missing value. The MAC and the local address have
  // no bit and are always shown.
  return {Cell::Text(AddpFormatMac(device.mac)),
          AddressCell(device, kAddpFieldIp, device.ip),
          AddressCell(device, kAddpFieldNetmask, device.netmask),
          AddressCell(device, kAddpFieldGateway, device.gateway),
          AddressCell(device, kAddpFieldDns, device.dns),
          DhcpCell(device, format),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDomain, device.domain),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          NumberField(device, kAddpFieldHwType, device.hw_type),
          NumberField(device, kAddpFieldHwRevision, device.hw_revision),
          NumberField(device, kAddpFieldRealportPort, device.realport_port),
          NumberField(device, kAddpFieldPortCount, device.port_count),
          Cell::Text(AddpFormatIpv4(device.local_address))};
}

// The rows of info with several converters: a table keeps to what fits a line, JSON and CSV carry every
// detail of the single converter's record.
std::vector<Column> InfoListColumns(OutputFormat format) {
  if (format == OutputFormat::kTable) {
    return {
        {"mac", TrMark("MAC"), 17},   {"result", TrMark("RESULT"), 8},    {"ip", TrMark("IP ADDRESS"), 15},
        {"mask", TrMark("MASK"), 15}, {"gateway", TrMark("GATEWAY"), 15}, {"dhcp", TrMark("DHCP"), 4},
        {"name", TrMark("NAME"), 16}, {"model", TrMark("MODEL"), 16},     {"firmware", TrMark("FIRMWARE")}};
  }
  // Widths matter to tables alone, so none are given here. The result is 17 columns: these three
  // and the 14 details after the MAC.
  std::vector<Column> columns = {
      {"mac", TrMark("MAC")}, {"result", TrMark("RESULT")}, {"message", TrMark("MESSAGE")}};
  const std::vector<Column>& details = InfoColumns();
  columns.insert(columns.end(), details.begin() + 1, details.end());  // the MAC is there already
  return columns;
}

std::vector<Cell> InfoListRow(const addp::BatchResult& result, const RequestOutcome& outcome,
                              OutputFormat format) {
  // The MAC comes from the request, not from the reply, so a converter that stayed silent is still
  // named.
  std::vector<Cell> row = {Cell::Text(MacText(result.request.mac)), Cell::Text(outcome.result)};
  std::vector<Cell> details = InfoRow(result.device, format);
  // A failed query has no details to show. The cells are emptied rather than removed, so that the
  // row keeps its length and the indexes below stay valid.
  if (result.result != 0) {
    for (Cell& cell : details) {
      cell = Cell::Null();
    }
  }
  if (format == OutputFormat::kTable) {
    // These are places in InfoRow; DNS (4), domain (7) and everything from the hardware type (10)
    // on are left out. Inserting a detail before one of them shifts the numbers, and the order
    // must match the table's columns after RESULT.
    constexpr std::size_t kShown[] = {1, 2, 3, 5, 6, 8, 9};  // ip, mask, gateway, dhcp, name, model, firmware
    for (std::size_t i : kShown) {
      row.push_back(details[i]);
    }
    return row;
  }
  // The message takes third place, as in InfoListColumns, which makes 2 + 1 + 14 = 17 cells.
  row.push_back(Cell::Text(outcome.message));
  row.insert(row.end(), details.begin() + 1, details.end());
  return row;
}

int Info(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kJsonOption, kCsvOption};
  const ConverterCommand command{"info", kInfoHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::vector<Target>& targets = invocation->targets;
  const OutputFormat format = invocation->format;
  // The number of MACs decides, not the format: one MAC with --json gives the plain record,
  // without the result and message keys that rows have.
  const bool rows = targets.size() > 1;
  // The password is empty because this command sends nothing but queries.
  ConverterRun run(invocation->interfaces, "", err);
  if (!run.Ready()) {
    return kExitNoReply;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    addp::BatchRequest query{addp::BatchOperation::kQuery, targets[i].mac};
    // Makes the query wait for a second converter with the same MAC, so that a clone is reported
    // as invalid instead of one of the two being shown as the answer.
    query.check_twins = true;
    run.batch().Submit(i, query);
  }
  RowWriter writer(out, format, InfoListColumns(format));
  Tally tally;
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const RequestOutcome outcome = JudgeResult(result);
    // Counted before the branches, so that the exit status is right for a single converter too,
    // which prints no row.
    tally.Add(outcome.result, outcome.status, result.replies_lost);
    if (rows) {
      writer.Add(InfoListRow(result, outcome, format));
      // Flushed after each row, so that a program reading a pipe sees it at once.
      out.flush();
    } else if (outcome.status == kExitOk) {
      // Standard output gets the record on success alone; the failures below go to standard error,
      // so a script finds the output empty.
      WriteRecord(out, format, InfoColumns(), InfoRow(result.device, format));
    } else if (outcome.status == kExitNoReply) {
      ExplainSilence(err, TrFill("%s did not answer within 7.5 s", {MacText(result.request.mac)}),
                     run.interfaces());
    } else {
      // What remains is an answer that is no success: two converters with one MAC, a refusal or a
      // reply cut short.
      ReportFailure(outcome, result.request.mac, run.interfaces(), err);
    }
  });
  if (rows) {
    writer.Finish();
  }
  // The worst result decides: one done, one no-reply (2) and one invalid (64) give 64. A stopped
  // run returns the signal's status instead. With rows false no summary is printed, the single
  // failure having been explained already.
  return EndConverterRun(err, command.name, summary, run.Signal(), tally, targets.size(), rows,
                         run.interfaces());
}

}  // namespace

// Pairs the command's name and its line of help with Info, which stays private to this file and is
// reached through this entry.
const Command kInfoCommand{"info", TrMark(R"(  info MAC...                converters' network details
)"),
                           Info};

}  // namespace kt4::cli
