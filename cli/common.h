// Pieces that kt4ctl's commands share: usage errors, the output format options, MAC addresses, the
// local interfaces for the discovery client, and the rules of a static address.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/format.h"
#include "platform/base/messages.h"
#include "platform/net/address.h"

namespace kt4::cli {

// The output options and --force, which several commands take.
inline constexpr OptionSpec kJsonOption{"--json", false};
inline constexpr OptionSpec kCsvOption{"--csv", false};
inline constexpr OptionSpec kForceOption{"--force", false};
// The network commands' local interfaces and the converters' password file.
inline constexpr OptionSpec kInterfaceOption{"--interface", true, true};
inline constexpr OptionSpec kPasswordFileOption{"--password-file", true};

using Mac = std::array<std::uint8_t, 6>;

// The MAC address that reaches every converter at once: no command sends to it.
inline constexpr Mac kEveryConverter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// "00:40:9d:0a:0b:0c", as the discovery client writes a MAC.
std::string MacText(const Mac& mac);

// Writes all of `bytes` to `fd`, again after EINTR; false when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

// Prints "kt4ctl COMMAND: reason" and where to find help; gives kExitUsage.
int UsageError(std::ostream& err, const std::string& command, const std::string& reason);

// Parses a command's arguments against `options` and answers --help with `help` (marked with TrMark)
// in the user's language on `out`. nullopt when
// the command ends there: *status is kExitOk after the help, kExitUsage after a usage error on `err`.
std::optional<ParsedArgs> ParseCommandArgs(const Args& args, std::span<const OptionSpec> options,
                                           const char* help, const std::string& command, std::ostream& out,
                                           std::ostream& err, int* status);

// --json or --csv (not both); a table when neither. nullopt after a usage error on `err`.
std::optional<OutputFormat> OutputFormatOf(const ParsedArgs& parsed, std::ostream& err,
                                           const std::string& command);

// The local addresses that --interface gives, for the discovery client (addp::SiteSearchOptions and
// addp::BatchOptions): each once, in the order given. Empty: the client's own choice.
using Interfaces = std::vector<net::Ipv4>;
// The values of --interface, checked by CheckInterfaces first, as addresses.
Interfaces InterfaceAddresses(const std::vector<std::string>& values);

// One line per rule in `issues` (from net::CheckStaticAddress on these three values): "NAME VALUE: why",
// each field named as `names` gives them (address, mask, gateway), e.g. "--ip" or "ip".
std::vector<std::string> DescribeAddressIssues(const std::vector<net::AddressIssue>& issues, std::uint32_t ip,
                                               std::uint32_t mask, std::uint32_t gateway,
                                               const std::array<const char*, 3>& names);

// Names every rule that a static configuration breaks (`issues`, from DescribeAddressIssues), each on a
// line of its own after `where`. Without `force` that stops the command: false. With it the lines are
// warnings, and the configuration goes out as given.
bool ConfirmAddresses(const std::vector<std::string>& issues, bool force, const std::string& where,
                      std::ostream& err, const std::string& command);

// Checks where a command will send, before anything is asked or sent. Each --interface value must be
// a dotted IPv4 address that an interface can have (not 0.0.0.0, broadcast, multicast or reserved) and
// an address of this computer (a socket can be bound to it); without any,
// KT4_ADDP_INTERFACES, when set, is read as the discovery client reads it: its refused entries and
// addresses that cannot be bound are named on `err`, and it must leave at least one usable address.
// False after a message on `err` when the command must stop (with kExitUsage).
bool CheckInterfaces(const std::vector<std::string>& addresses, std::ostream& err,
                     const std::string& command);

}  // namespace kt4::cli
