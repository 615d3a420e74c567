#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "cli/kt4ctl.h"
#include "platform/net/udp.h"
#include "res/strings.h"

namespace kt4::cli {

namespace {

constexpr const char* kInterfacesVariable = "KT4_ADDP_INTERFACES";

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int UsageError(std::ostream& err, const std::string& command, const std::string& reason) {
  err << "kt4ctl " << command << ": " << reason << Tr("\nTry 'kt4ctl ") << command << Tr(" --help'.\n");
  return kExitUsage;
}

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
    UsageError(err, command, Tr("--json and --csv exclude each other"));
    return std::nullopt;
  }
  return parsed.Has("--json")  ? OutputFormat::kJson
         : parsed.Has("--csv") ? OutputFormat::kCsv
                               : OutputFormat::kTable;
}

ScopedInterfaces::ScopedInterfaces(const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    return;
  }
  if (const char* value = std::getenv(kInterfacesVariable)) {
    previous_ = value;
  }
  std::string list;
  for (const std::string& address : addresses) {
    list += (list.empty() ? "" : ",") + address;
  }
  ::setenv(kInterfacesVariable, list.c_str(), 1);
  changed_ = true;
}

ScopedInterfaces::~ScopedInterfaces() {
  if (!changed_) {
    return;
  }
  if (previous_) {
    ::setenv(kInterfacesVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(kInterfacesVariable);
  }
}

std::string LocalAddressRuleText(net::LocalAddressRule rule) {
  using Rule = net::LocalAddressRule;
  switch (rule) {
    case Rule::kUsable:
      break;
    case Rule::kUnspecified:
      return Tr("0.0.0.0 is no interface's address (the requests would leave from 0.0.0.0)");
    case Rule::kBroadcast:
      return Tr("255.255.255.255 is the broadcast address, no interface's own");
    case Rule::kMulticast:
      return Tr("a multicast address (224.0.0.0/4) is no interface's own");
    case Rule::kReserved:
      return Tr("a reserved address (240.0.0.0/4) is no interface's own");
  }
  return "";
}

std::vector<std::string> DescribeAddressIssues(const std::vector<net::AddressIssue>& issues, std::uint32_t ip,
                                               std::uint32_t mask, std::uint32_t gateway,
                                               const std::array<const char*, 3>& names) {
  std::vector<std::string> lines;
  for (const net::AddressIssue& issue : issues) {
    const auto field = static_cast<std::size_t>(issue.field);
    const std::uint32_t values[] = {ip, mask, gateway};
    lines.push_back(std::string(names[field]) + " " + net::FormatIpv4(values[field]) + ": " +
                    res::AddressRuleText(issue.rule, res::Wording::kCommandLine));
  }
  return lines;
}

bool CheckInterfaces(const std::vector<std::string>& addresses, std::ostream& err,
                     const std::string& command) {
  for (const std::string& address : addresses) {
    std::optional<std::uint32_t> parsed = ParseIpv4Address(address);
    if (!parsed) {
      UsageError(err, command, Tr("--interface: not an IPv4 address: ") + QuotedValue(address));
      return false;
    }
    if (const net::LocalAddressRule rule = net::CheckLocalAddress(*parsed);
        rule != net::LocalAddressRule::kUsable) {
      UsageError(err, command, Tr("--interface ") + address + ": " + LocalAddressRuleText(rule));
      return false;
    }
    // Binding sends nothing; it only asks the system whether the address is one of this computer's.
    if (int error = net::BindError(*parsed); error != 0) {
      UsageError(err, command, Tr("--interface ") + address + ": " + ErrorText(error));
      return false;
    }
  }
  if (!addresses.empty()) {
    return true;  // they replace the variable for the command's duration
  }
  std::optional<net::PinnedInterfaces> pinned = net::CheckPinnedInterfaces();
  if (!pinned) {
    return true;
  }
  for (const std::string& problem : pinned->problems) {
    err << "kt4ctl " << command << ": " << problem << '\n';
  }
  return !pinned->usable.empty();
}

}  // namespace kt4::cli
