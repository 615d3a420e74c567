// kt4ctl usb set: the settings read, those given changed, and all of them written back, as the USB dialog
// writes them.
#include <optional>
#include <string>
#include <string_view>

#include "addp/addp.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_commands.h"
#include "cli/usb_messages.h"
#include "cli/usb_record.h"
#include "cli/usb_runner.h"
#include "cli/usb_session.h"
#include "cli/usb_values.h"
#include "usb/config_check.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

namespace {

constexpr const char* kAddressesNeedDhcpOff =
    TrMark("addresses are written only with DHCP off: add --dhcp off");

// The settings given on the command line, each checked before anything is opened or sent; what is not
// given keeps the converter's value.
struct GivenSettings {
  std::optional<std::string> addresses[3];  // --ip, --mask, --gateway, as dotted text
  std::optional<int> dhcp, speed, profile;
  bool force = false;

  bool AnyAddress() const { return addresses[0] || addresses[1] || addresses[2]; }
};

// The given settings; nullopt after a usage error.
std::optional<GivenSettings> ReadGivenSettings(const UsbInvocation& invocation, std::ostream& err,
                                               const std::string& command) {
  const ParsedArgs& parsed = invocation.parsed;
  GivenSettings given;
  const SettingIndex address_settings[] = {kSettingIp, kSettingSubmask, kSettingGateway};
  for (int i = 0; i < 3; ++i) {
    const char* option = kSettingNames[address_settings[i]].option;
    if (std::optional<std::string> text = parsed.Value(option)) {
      std::optional<std::uint32_t> address = ParseIpv4Address(*text);
      if (!address) {
        UsageError(err, command, TrFill("%s: not an IPv4 address: %s", {option, QuotedValue(*text)}));
        return std::nullopt;
      }
      given.addresses[i] = AddpFormatIpv4(*address);
    }
  }
  const struct {
    const char* option;
    std::optional<int> (*parse)(std::string_view);
    std::optional<int>* value;
    const char* refusal;  // marked with TrMark
    bool quoted;          // the refusal names the value given
  } choices[] = {{"--dhcp", ParseDhcpChoice, &given.dhcp, TrMark("--dhcp: on or off"), false},
                 {"--ethernet-speed", ParseEthernetSpeedChoice, &given.speed,
                  TrMark("--ethernet-speed: auto, 10 or 100"), false},
                 {"--profile", ParseProfileChoice, &given.profile,
                  TrMark("--profile: not a serial port profile: "), true}};
  for (const auto& choice : choices) {
    if (std::optional<std::string> text = parsed.Value(choice.option)) {
      if (!(*choice.value = choice.parse(*text))) {
        UsageError(err, command, Tr(choice.refusal) + (choice.quoted ? QuotedValue(*text) : std::string()));
        return std::nullopt;
      }
    }
  }
  if (!given.AnyAddress() && !given.dhcp && !given.speed && !given.profile) {
    UsageError(err, command, Tr("give at least one setting to change"));
    return std::nullopt;
  }
  if (given.AnyAddress() && given.dhcp && *given.dhcp != usb::kDhcpOff) {
    UsageError(err, command, Tr(kAddressesNeedDhcpOff));
    return std::nullopt;
  }
  if (given.addresses[0] && invocation.connection.Several()) {
    UsageError(err, command,
               Tr("--ip with several adapters would give every converter the same address; give each "
                  "its own with one --port"));
    return std::nullopt;
  }
  given.force = parsed.Has("--force");
  return given;
}

// On one logged-in link: the settings read, the given ones put in, and the whole configuration written
// back once it is known whole and checked.
int WriteGiven(UsbLink& link, Report& report, const GivenSettings& given, const JournalChoice& journal_choice,
               const std::string& command) {
  std::ostream& err = report.err;
  const usb::ConfigRead read = ReadSettings(link, err, report.verbose);
  usb::ConfigSelection selection = read.values;
  std::string* fields[] = {&selection.ip, &selection.submask, &selection.gateway};
  for (int i = 0; i < 3; ++i) {
    if (given.addresses[i]) {
      *fields[i] = *given.addresses[i];
    }
  }
  selection.dhcp = given.dhcp.value_or(selection.dhcp);
  selection.ethernet_speed = given.speed.value_or(selection.ethernet_speed);
  selection.profile = given.profile.value_or(selection.profile);
  // A write sends every setting: one the read did not give would be overwritten with a guess.
  if (std::vector<SettingIndex> unknown = UnknownForWrite(selection); !unknown.empty()) {
    err << "kt4ctl " << command
        << Tr(": nothing was written: these settings could not be read from the converter and are not "
              "given:");
    for (SettingIndex index : unknown) {
      err << ' ' << Tr(kSettingNames[index].heading) << " (" << kSettingNames[index].option << ')'
          << (index == unknown.back() ? "" : ",");
    }
    err << '\n';
    return read.stop != usb::ExchangeStop::kNone ? SayStop(err, read.stop, read.failure) : kExitNoReply;
  }
  // A read cut short leaves the console where no write can follow.
  if (read.stop != usb::ExchangeStop::kNone) {
    err << "kt4ctl " << command << Tr(": nothing was written\n");
    return SayStop(err, read.stop, read.failure);
  }
  if (given.AnyAddress() && selection.dhcp != usb::kDhcpOff) {
    // The write would leave the addresses out and still report success.
    return UsageError(
        err, command,
        Tr("addresses are written only with DHCP off: add --dhcp off (the converter's DHCP is on)"));
  }
  if (int checked =
          CheckBeforeSending(usb::CheckConfigSelection(selection), given.force, nullptr, err, command);
      checked != kExitOk) {
    return checked;
  }
  return WriteRecorded(link, report, selection, read.values, journal_choice, command);
}

}  // namespace

int UsbSet(const Args& args, std::ostream& out, std::ostream& err) {
  const UsbCommand subcommand{"usb set",
                              {{"--ip", true},
                               {"--mask", true},
                               {"--gateway", true},
                               {"--dhcp", true},
                               {"--ethernet-speed", true},
                               {"--profile", true},
                               kForceOption,
                               kJsonOption,
                               kCsvOption,
                               kNoJournalOption}};
  const std::string command = subcommand.name;
  int status = kExitOk;
  std::optional<UsbInvocation> invocation = StartUsbCommand(subcommand, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::optional<GivenSettings> given = ReadGivenSettings(*invocation, err, command);
  if (!given) {
    return kExitUsage;
  }
  const JournalChoice journal_choice = ChooseJournal(invocation->parsed, command, err);
  return WithConnections(
      *invocation, out, err, command, {},
      [&](UsbLink& link, Report& report) {
        return WriteGiven(link, report, *given, journal_choice, command);
      },
      true);
}

}  // namespace kt4::cli
