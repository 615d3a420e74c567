// Where kt4ctl takes a converter's password from: a file (--password-file), the environment
// (KT4_PASSWORD) or the person at the terminal, typed without echo. Never from the command line, and it
// is never printed.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/args.h"

namespace kt4::cli {

inline constexpr const char* kPasswordVariable = "KT4_PASSWORD";
// A password file holds one line; anything this long is not one.
inline constexpr std::size_t kMaxPasswordFileBytes = 4096;

struct PasswordSource {
  std::optional<std::string> file;  // --password-file; "-" is standard input
  const char* prompt = "Password: ";
};

// The password as typed (UTF-8), without its line end. In this order: the file's first line, else
// KT4_PASSWORD when it is set, else a line read from the controlling terminal (/dev/tty) with echo off.
// nullopt when none can be had; the reason is on `err` and kExitUsage in *status (a file that cannot be
// read, or neither a file, the variable nor a terminal). A warning goes to `err` when the file can be
// read by other users.
std::optional<std::string> ReadPassword(const PasswordSource& source, std::ostream& err, int* status);

// The converters' password for the network commands (--password-file, else KT4_PASSWORD, else typed at
// the prompt "Converter password: "), as the converters take it: Windows-1250, at most 255 bytes
// (addp::WirePassword). nullopt after a message, with the exit status in *status.
std::optional<std::string> ReadConverterPassword(const ParsedArgs& parsed, std::ostream& err,
                                                 const std::string& command, int* status);

// Switches echo off on the terminal `fd` (a tty open for reading and writing), writes `prompt` to it and
// reads one line; the terminal's settings are put back afterwards, and also when a signal ends
// the program meanwhile. nullopt when `fd` is not a terminal or the read fails.
std::optional<std::string> ReadLineWithoutEcho(int fd, const char* prompt);

}  // namespace kt4::cli
