// The converters that a command works on: MAC addresses on its command line, or the rows of a list
// file (reboot --file), each checked whole before anything is sent; and the reading of a file that a
// command line names (a list, apply's site file).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/common.h"

namespace kt4::cli {

// A converter that a command works on: its MAC, and its line when it comes from a file.
struct Target {
  int line = 0;  // 0 for a MAC on the command line
  Mac mac{};
};

// The MAC arguments of info, set and reboot: at least one, each a converter's, each once (two requests
// must never be in flight to one converter). nullopt after a usage error (*status is kExitUsage).
std::optional<std::vector<Target>> MacArguments(const ParsedArgs& parsed, std::ostream& err,
                                                const std::string& command, int* status);

// The converters of reboot --file: every row checked first, a MAC named twice refused with both lines.
// nullopt after the messages (*status is kExitUsage).
std::optional<std::vector<Target>> TargetsFromFile(const std::string& path, const std::string& command,
                                                   std::ostream& err, int* status);

// "3 of 7 rows are invalid; nothing was sent" (with `dry_run`: "would be sent"), as a whole sentence with
// its plural forms: `invalid` rows of `rows`.
std::string InvalidRowsText(std::size_t invalid, std::size_t rows, bool dry_run);

// A file named on the command line, read whole; nullopt (and the exit status) when it cannot be. A pipe
// is read (`apply <(grep hala site.csv)`), a device is never opened: a serial port's open resets the
// board behind it.
std::optional<std::string> ReadListFile(const std::string& path, const std::string& command,
                                        std::ostream& err, int* status);

}  // namespace kt4::cli
