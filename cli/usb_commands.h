// The usb subcommands, each in a file of its own (usb_list.cpp, usb_show.cpp, ...); usb.cpp dispatches to
// them from its table. A new subcommand is a new file, its declaration here and a row in that table. Each
// takes the arguments after its name and gives the exit status.
#pragma once

#include <ostream>

#include "cli/kt4ctl.h"

namespace kt4::cli {

int UsbList(const Args& args, std::ostream& out, std::ostream& err);
int UsbShow(const Args& args, std::ostream& out, std::ostream& err);
int UsbSet(const Args& args, std::ostream& out, std::ostream& err);
int UsbInfo(const Args& args, std::ostream& out, std::ostream& err);
int UsbSave(const Args& args, std::ostream& out, std::ostream& err);
int UsbLoad(const Args& args, std::ostream& out, std::ostream& err);
int UsbUndo(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace kt4::cli
