/*
 * Puts a journal step on each side of WriteConfiguration: Begin must succeed before the link is
 * used, and Outcome afterwards adds the result to the same entry by its id.
 */
#include "cli/usb_record.h"

#include <vector>

#include "cli/kt4ctl.h"
#include "cli/usb_session.h"
#include "journal/usb/record.h"

namespace kt4::cli {

int WriteRecorded(UsbLink& link, Report& report, const usb::ConfigSelection& selection,
                  const std::optional<usb::ConfigSelection>& as_read, const JournalChoice& choice,
                  const std::string& command) {
  ChangeRecord record(choice, command);
  std::vector<journal::Entry> entries;
  // With recording off the list stays empty: Begin is still called, with nothing to record, and
  // the Outcome step is skipped because there is no entry id.
  if (record.on()) {
    entries.push_back(
        journal::UsbEntry(journal::Program::kKt4ctl, report.port, std::nullopt,
                          as_read ? std::optional(journal::UsbSettingsAsRead(*as_read)) : std::nullopt,
                          journal::UsbSettingsAsWritten(selection)));
  }
  if (!record.Begin(entries, report.err)) {
    return kExitUsage;
  }
  usb::WriteResult result;
  const int status = WriteConfiguration(link, selection, report.out, report.err, report.verbose, &result);
  if (!entries.empty()) {
    record.Outcome(entries.front().id, journal::UsbResultOf(result), report.err);
  }
  return status;
}

}  // namespace kt4::cli
