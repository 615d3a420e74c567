// kt4ctl's command table. Each command lives in a file of its own, its help text beside its code, and
// defines its entry here; commands.cpp lists the entries in the order that kt4ctl --help shows them, and
// Main dispatches from that list. A new command is a new file that defines its Command, its declaration
// below and its row in commands.cpp.
#pragma once

#include <ostream>

#include "cli/kt4ctl.h"

namespace kt4::cli {

struct Command {
  const char* name;  // as typed after kt4ctl: "search"
  // Its lines under "Commands:" in kt4ctl --help, marked with TrMark: "  NAME ARGUMENTS" with the
  // description from the 30th column on, each line ending with a line end.
  const char* summary;
  // Runs it: `args` are the arguments after its name; gives the exit status.
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// The network commands (search.cpp, info.cpp, set.cpp, reboot.cpp, apply.cpp).
extern const Command kSearchCommand;
extern const Command kInfoCommand;
extern const Command kSetCommand;
extern const Command kRebootCommand;
extern const Command kApplyCommand;
// The journal of changes (history.cpp, undo.cpp).
extern const Command kHistoryCommand;
extern const Command kUndoCommand;
// The USB commands (usb.cpp, which dispatches to usb_list.cpp, usb_show.cpp, ...).
extern const Command kUsbCommand;

}  // namespace kt4::cli
