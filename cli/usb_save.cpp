// kt4ctl usb save: the six settings read into a file in the dialog's format; a read with gaps writes none.
#include <string>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "cli/usb_values.h"
#include "usb/config_file.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

int UsbSave(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb save", {}, 1, 1, Tr("give one FILE")};
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::string path = invocation->parsed.positional()[0];
  if (invocation->connection.Several()) {
    return UsageError(err, subcommand.name, Tr("FILE holds one converter's settings: give one --port"));
  }
  return WithConnections(*invocation, out, err, subcommand.name, {}, [&](UsbLink& link, Report& report) {
    std::ostream& err = report.err;
    const usb::ConfigRead read = ReadSettings(link, err, report.verbose);
    // A file with gaps would pass for a backup: the old file stays as it was.
    if (!read.Complete() || read.stop != usb::ExchangeStop::kNone) {
      err << Tr("kt4ctl: nothing was saved, the file is left as it was: the converter's replies did not "
                "give: ")
          << MissingNames(read) << '\n';
      return read.stop != usb::ExchangeStop::kNone ? SayStop(err, read.stop, read.failure) : kExitNoReply;
    }
    usb::FileResult saved = usb::WriteConfigFile(path, usb::FormatConfigFile(FileValues(read.values)));
    if (!saved.ok()) {
      err << TrFill("kt4ctl: cannot write %s: %s\n", {Printable(path), FileFailureReason(saved)});
      return kExitUsage;
    }
    return kExitOk;
  });
}

}  // namespace kt4::cli
