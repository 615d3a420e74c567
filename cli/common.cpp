/*
 * Holds the steps that kt4ctl's commands share before they send: parsing options, choosing the
 * output format, and checking addresses and interfaces. A failed check explains itself on `err`
 * and returns nullopt or false, and the command then stops. DescribeAddressIssues makes the lines
 * that ConfirmAddresses prints and judges. CheckInterfaces belongs before InterfaceAddresses,
 * which silently drops text that is not an address.
 */
#include "cli/common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "addp/addp.h"
#include "cli/kt4ctl.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"
#include "res/strings.h"

namespace kt4::cli {

std::string MacText(const Mac& mac) {
  return net::FormatMac(mac);
}

// An empty text succeeds without a call to write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as a failure too, since a write that takes nothing would keep the loop turning
    // without progress.
    if (written <= 0) {
      return false;
    }
    // write may take only part of the bytes: if it takes 4 of 10, the next round sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// `reason` is printed as it is, so callers translate it first. The status is returned so that a
// command can report and leave in one statement.
int UsageError(std::ostream& err, const std::string& command, const std::string& reason) {
  err << "kt4ctl " << command << ": " << reason << TrFill("\nTry 'kt4ctl %s --help'.\n", {command});
  return kExitUsage;
}

// nullopt means "stop now", not always "failed": *status is kExitUsage for a bad command line and
// kExitOk after --help. Parsing comes first, so --help beside an unknown option is still an error.
// On success *status is not touched.
std::optional<ParsedArgs> ParseCommandArgs(const Args& args, std::span<const OptionSpec> options,
                                           const char* help, const std::string& command, std::ostream& out,
                                           std::ostream& err, int* status) {
  std::string error;
  std::optional<ParsedArgs> parsed = ParseArgs(args, options, &error);
  if (!parsed) {
    *status = UsageError(err, command, error);
    return std::nullopt;
  }
  if (parsed->Has("--help")) {
    out << Tr(help);
    *status = kExitOk;
    return std::nullopt;
  }
  return parsed;
}

std::optional<OutputFormat> OutputFormatOf(const ParsedArgs& parsed, std::ostream& err,
                                           const std::string& command) {
  if (parsed.Has("--json") && parsed.Has("--csv")) {
    // The status that UsageError returns is dropped here, so on nullopt the caller supplies the
    // exit status itself.
    UsageError(err, command, Tr("--json and --csv exclude each other"));
    return std::nullopt;
  }
  return parsed.Has("--json")  ? OutputFormat::kJson
         : parsed.Has("--csv") ? OutputFormat::kCsv
                               : OutputFormat::kTable;
}

Interfaces InterfaceAddresses(const std::vector<std::string>& values) {
  Interfaces addresses;
  for (const std::string& value : values) {
    std::optional<net::Ipv4> address = ParseIpv4Address(value);
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  return addresses;
}

std::vector<std::string> DescribeAddressIssues(const std::vector<net::AddressIssue>& issues, std::uint32_t ip,
                                               std::uint32_t mask, std::uint32_t gateway,
                                               const std::array<const char*, 3>& names) {
  std::vector<std::string> lines;
  for (const net::AddressIssue& issue : issues) {
    // The field's number is the index into both `names` and `values`, so its order must be
    // address, mask, gateway. A field of 1 takes names[1] and prints the mask.
    const auto field = static_cast<std::size_t>(issue.field);
    const std::uint32_t values[] = {ip, mask, gateway};
    lines.push_back(std::string(names[field]) + " " + net::FormatIpv4(values[field]) + ": " +
                    res::AddressRuleText(issue.rule, res::Wording::kCommandLine));
  }
  return lines;
}

// Names every rule that a static configuration breaks (`issues`, from DescribeAddressIssues), each on a
// line of its own after `where`. Without `force` that stops the command: false. With it the lines are
// warnings, and the configuration goes out as given.
bool ConfirmAddresses(const std::vector<std::string>& issues, bool force, const std::string& where,
                      std::ostream& err, const std::string& command) {
  for (const std::string& issue : issues) {
    err << "kt4ctl " << command << ": " << (force ? Tr("warning: ") : "") << where << issue << '\n';
  }
  if (issues.empty() || force) {
    return true;
  }
  // The closing sentence names set and its --force, so other commands get only the lines above and
  // false.
  if (command == "set") {
    err << Tr(
        "kt4ctl set: the converter would not be reachable with these settings; nothing was sent "
        "(--force sends them anyway)\n");
  }
  return false;
}

bool CheckInterfaces(const std::vector<std::string>& addresses, std::ostream& err,
                     const std::string& command) {
  for (const std::string& address : addresses) {
    std::optional<std::uint32_t> parsed = ParseIpv4Address(address);
    if (!parsed) {
      UsageError(err, command, Tr("--interface: not an IPv4 address: ") + QuotedValue(address));
      return false;
    }
    // A rule broken by the address itself is reported before the system is asked, which gives a
    // more exact reason than a bind error would.
    if (const net::LocalAddressRule rule = net::CheckLocalAddress(*parsed);
        rule != net::LocalAddressRule::kUsable) {
      UsageError(err, command, TrFill("--interface %s: %s", {address, net::LocalAddressRuleText(rule)}));
      return false;
    }
    // Binding sends nothing; it only asks the system whether the address is one of this computer's.
    if (int error = net::BindError(*parsed); error != 0) {
      UsageError(err, command, TrFill("--interface %s: %s", {address, ErrorText(error)}));
      return false;
    }
  }
  if (!addresses.empty()) {
    return true;  // they replace the client's own choice, the variable's included
  }
  // Reached only without --interface values; nullopt means there is no pinned choice to check.
  std::optional<net::PinnedInterfaces> pinned = net::CheckPinnedInterfaces();
  if (!pinned) {
    return true;
  }
  for (const std::string& problem : pinned->problems) {
    err << "kt4ctl " << command << ": " << problem << '\n';
  }
  // Every problem is printed, but one usable interface is enough to go on: with one good and one
  // bad, the bad one is named and the result is true.
  return !pinned->usable.empty();
}

}  // namespace kt4::cli
