// What became of each setting of a USB write, in the string table's terms: the one place where a
// setting's outcome and the way the write ended are read together, for the USB dialog and kt4ctl alike.
// Above both the USB road and the string table, so that neither knows the other.
#pragma once

#include <optional>

#include "res/strings.h"
#include "usb/config.h"
#include "usb/console_exchange.h"

namespace kt4::usb {

// How the string table tells what became of `setting` in `result`: a setting sent and not confirmed is
// told apart by how the write ended (the link failed, a later line of it was refused, or no
// confirmation came). Nullopt for a setting that was not part of the write.
std::optional<res::SettingWritten> WrittenAs(const WriteResult& result, Setting setting);

}  // namespace kt4::usb
