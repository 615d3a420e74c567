// The USB adapters of KT4 converters that a USB command can work: listed once, sorted, the ones that
// cannot be opened named; and chosen by --port (a device path compared as the file it resolves to, a COM
// number, or the list's entry) or --all.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/usb_session.h"
#include "usb/usb_link.h"

namespace kt4::cli {

// The COM number at the end of a device-list entry ("KT4 USB, COM 3"), or nullopt.
std::optional<long> EntryComNumber(const std::string& entry);

// Lists the adapters that can be opened, sorted by their entries, naming on `err` the ones that cannot,
// into `listing`'s device-info list. Empty after a message when there are none or the adapter library
// gave no list.
std::vector<UsbAdapter> ListAdapters(UsbLink& listing, std::ostream& err);

// The adapters the command works: every one with --all, the one --port names (or the only one), or each
// that a repeated --port names. nullopt with *status after a message; nothing has been opened for good.
std::optional<std::vector<UsbAdapter>> ChooseAdapters(const std::vector<UsbAdapter>& adapters,
                                                      const Connection& connection, std::ostream& err,
                                                      const std::string& command, int* status);

}  // namespace kt4::cli
