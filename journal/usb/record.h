// The USB road's settings and outcomes as the journal records them: the one translation between the
// dialog's selection (list indices, address texts) and the journal's values, for kt4ctl and the USB
// dialog alike, so that both record the same words and an undo reads them back the same way.
#pragma once

#include <optional>

#include "journal/entry.h"
#include "usb/config.h"
#include "usb/console_exchange.h"

namespace kt4::journal {

// The six settings as a read found them: each address text as it stands, each list's entry; null for a
// value the read did not give (an empty text, no entry selected).
UsbSettings UsbSettingsAsRead(const usb::ConfigSelection& selection);

// The six settings as a write of `selection` sends them: as read, but with the addresses null while DHCP
// is not kUsbDhcpOff, since the write then sends none.
UsbSettings UsbSettingsAsWritten(const usb::ConfigSelection& selection);

// What the write did to each setting; null for a setting that was not part of it.
UsbResult UsbResultOf(const usb::WriteResult& result);

// The selection that writes recorded settings back (an undo): the address texts as recorded (empty when
// null) and the list entries found by their text. Nullopt when a recorded list value is not an entry of
// its list, or DHCP, the Ethernet speed or the profile is null: such settings cannot be written.
std::optional<usb::ConfigSelection> SelectionOf(const UsbSettings& settings);

}  // namespace kt4::journal
