// Command-line parsing for kt4ctl's commands, and the parsers of the values they take.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/kt4ctl.h"

namespace kt4::cli {

struct OptionSpec {
  const char* name;  // "--wait"
  bool takes_value;
  bool repeatable = false;
};

// A command line split into options and positional arguments. "--name value" and "--name=value" both
// work; "--" ends the options.
class ParsedArgs {
 public:
  bool Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The option's (last) value; nullopt when it was not given.
  std::optional<std::string> Value(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  friend std::optional<ParsedArgs> ParseArgs(const Args&, std::span<const OptionSpec>, std::string*);
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// Parses `args` against `options` (plus --help, which every command takes). nullopt with the reason in
// *error for an unknown option, a missing value, or a second use of an option that is not repeatable.
// Any option that names a password is refused with the reason: a password on the command line can be
// read by every user of the computer in the list of processes.
std::optional<ParsedArgs> ParseArgs(const Args& args, std::span<const OptionSpec> options,
                                    std::string* error);

// Dotted IPv4, read strictly (net::ParseIpv4); the value in network byte order.
std::optional<std::uint32_t> ParseIpv4Address(std::string_view text);
// Seconds as a decimal number (3, 0.5), above 0 and at most `max`.
std::optional<double> ParseSeconds(std::string_view text, double max);
// A whole decimal number from `min` to `max`.
std::optional<long> ParseInteger(std::string_view text, long min, long max);

// ASCII case-insensitive equality.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kt4::cli
