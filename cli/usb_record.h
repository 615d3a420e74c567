// The USB road's writes as the journal of changes records them: the entry (the settings read just before,
// those the write sends, the adapter) on disk before the first set line goes out, and afterwards what
// the write did to each setting. usb set, usb load and usb undo write through it.
#pragma once

#include <optional>
#include <string>

#include "cli/change_journal.h"
#include "cli/usb_runner.h"
#include "usb/config.h"
#include "usb/usb_link.h"

namespace kt4::cli {

// Writes `selection` on the logged-in link as WriteConfiguration does, recorded under `choice`: `as_read`
// is what the read just before gave (nullopt: no read was made). A journal that cannot be written stops
// the write before any line goes out (kExitUsage, after a message).
int WriteRecorded(UsbLink& link, Report& report, const usb::ConfigSelection& selection,
                  const std::optional<usb::ConfigSelection>& as_read, const JournalChoice& choice,
                  const std::string& command);

}  // namespace kt4::cli
