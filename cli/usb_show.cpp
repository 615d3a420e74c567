// kt4ctl usb show: the six settings read from the converter, as the USB dialog reads them.
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "cli/usb_values.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

namespace {

// How the table shows a value that the read did not give (JSON has null, CSV an empty field).
constexpr const char* kNotReadText = TrMark("(not read)");

}  // namespace

int UsbShow(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb show", {kJsonOption, kCsvOption}};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const OutputFormat format = invocation->format;
  return WithConnections(
      *invocation, out, err, subcommand.name, SettingsRowColumns(), [format](UsbLink& link, Report& report) {
        const usb::ConfigRead read = ReadSettings(link, report.err, report.verbose);
        // What was read is printed, also by a read cut short; a setting missing fails the command.
        std::vector<std::string> shown = ShownValues(read.values);
        std::vector<Cell> row;
        for (const std::string& value : shown) {
          row.push_back(!value.empty()                   ? Cell::Text(value)
                        : format == OutputFormat::kTable ? Cell::Text(Tr(kNotReadText))
                                                         : Cell::Null());
        }
        if (report.row) {
          const std::size_t count = kSettingCount - read.Missing().size();
          row.push_back(Cell::Text(std::to_string(count) + "/" + std::to_string(kSettingCount)));
          report.cells = std::move(row);
        } else {
          WriteRecord(report.out, format, SettingsColumns(), row);
        }
        SayUnread(read, report.err);
        if (read.stop != usb::ExchangeStop::kNone) {
          return SayStop(report.err, read.stop, read.failure);
        }
        return read.Complete() ? kExitOk : kExitNoReply;
      });
}

}  // namespace kt4::cli
