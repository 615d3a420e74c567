// kt4ctl: the command-line tool for scripts and for sites with many converters. It runs the same
// discovery client (addp/) and USB link (usb/) as the window, without Qt.
//
// Each command is a function of its arguments (those after the command's own name), the standard output
// and the standard error; it gives the exit status. Commands read the environment (KT4_PASSWORD,
// KT4_ADDP_INTERFACES, KT4_ADDP_PORT, KT4_SERIAL_ADAPTERS) and may ask for a password on the process's
// terminal; they never read standard input unless told to (--password-file -).
//
// Threads: one command at a time, on the thread that owns the environment (the discovery client reads
// KT4_ADDP_INTERFACES on it when no --interface is given).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kt4::cli {

// Exit statuses, the four the tool promises. A file named on the command line that cannot be read or
// written, and a malformed row of apply's file, are the command line's fault: kExitUsage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // the converter refused (its message on standard error)
inline constexpr int kExitNoReply = 2;  // no reply, or the link failed
inline constexpr int kExitUsage = 64;   // the command line, or input named on it, is wrong (BSD sysexits)

using Args = std::vector<std::string>;

// The version of what programs read from kt4ctl: the JSON keys and CSV headers, the result words and the
// exit statuses. A later kt4ctl keeps each of them with its meaning, and raises this number when it adds
// one, so that a program (the Ansible collection) can ask for what it needs: kt4ctl --version --json.
// 2: kt4ctl history --json.
inline constexpr int kInterfaceVersion = 2;

// The whole tool: `args` are the arguments after the program's name. The commands are in the command
// table (cli/command.h).
int Main(const Args& args, std::ostream& out, std::ostream& err);

// The project's version, as the build gives it.
const char* Version();

}  // namespace kt4::cli
