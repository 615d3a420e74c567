// kt4ctl usb info: one of the console's five information queries, and its lines.
#include <algorithm>
#include <iterator>
#include <string>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "cli/usb_values.h"
#include "res/resource.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

namespace {

// The information queries by the names the command takes, in the order of usb::kInfoQueries.
constexpr const char* kInfoNames[] = {"device", "ethernet", "network", "uptime", "permissions"};

}  // namespace

int UsbInfo(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb info", {kJsonOption, kCsvOption}, 0, 1, Tr("give one query")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  std::size_t query = 0;
  if (!invocation->parsed.positional().empty()) {
    const std::string& name = invocation->parsed.positional()[0];
    auto found = std::find_if(std::begin(kInfoNames), std::end(kInfoNames),
                              [&](const char* n) { return EqualsIgnoringCase(name, n); });
    if (found == std::end(kInfoNames)) {
      return UsageError(err, subcommand.name,
                        Tr("the query is device, ethernet, network, uptime or permissions"));
    }
    query = static_cast<std::size_t>(found - std::begin(kInfoNames));
  }
  const OutputFormat format = invocation->format;
  return WithConnections(
      *invocation, out, err, subcommand.name, {{"lines", TrMark("LINES")}},
      [&](UsbLink& link, Report& report) {
        const usb::InfoResult info = usb::ConsoleExchange(link, HooksFor(report.err, report.verbose))
                                         .RunInfoQuery(usb::kInfoQueries[query]);
        if (info.outcome != usb::InfoOutcome::kListed) {
          // As the dialog: a failed query, or "Error" in its reply, drops the link.
          if (info.outcome == usb::InfoOutcome::kLoggedOut) {
            Say(report.err, Text(res::IDS_CONSOLE_LOGGED_OUT));
          } else if (info.outcome == usb::InfoOutcome::kUnconfirmed) {
            // Cut off by its deadline, or not the query's answer: none of it is printed as the reply.
            SayStop(report.err, usb::ExchangeStop::kUnconfirmed, info.failure);
          } else {
            SayLinkFailure(report.err, info.failure);
          }
          UsbCloseLink(link);
          return kExitNoReply;
        }
        const std::vector<std::string>& lines = info.lines;
        if (report.row) {
          // One row per adapter: the lines in one field, apart as a table shows them, one per line elsewhere.
          std::string joined;
          for (const std::string& listed : lines) {
            const std::string line = listed.starts_with(' ') ? listed.substr(1) : listed;
            joined += (joined.empty() ? "" : format == OutputFormat::kTable ? " | " : "\n") + line;
          }
          report.cells = {Cell::Text(joined)};
          return kExitOk;
        }
        std::ostream& out = report.out;
        RowWriter writer(out, format, {{"line", TrMark("LINE")}});
        for (const std::string& listed : lines) {
          // The dialog's list puts one space before each line.
          std::string line = listed.starts_with(' ') ? listed.substr(1) : listed;
          if (format == OutputFormat::kTable) {
            out << Printable(line) << '\n';  // a person reads the lines themselves, without a heading
          } else {
            writer.Add({Cell::Text(line)});
          }
        }
        writer.Finish();
        return kExitOk;
      });
}

}  // namespace kt4::cli
