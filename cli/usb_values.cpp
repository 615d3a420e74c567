/*
 * Translates between the list positions that a configuration selection holds and the words a user
 * types or sees. On the way in, a command-line word is matched, ignoring case, to its position in
 * the console's lists; on the way out, a position becomes its text again, empty where it names no
 * entry. One table of setting names supplies the keys, headings and options for both directions,
 * and its order is the order of columns and values. A check before a write reports which settings
 * are still unknown.
 */
#include "cli/usb_values.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cli/args.h"
#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

// A position below zero or past the end gives an empty string, which callers take as "no value".
template <typename Table>
std::string EntryOrEmpty(const Table& table, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < table.size() ? std::string(table[index]) : "";
}

}  // namespace

// The rows are looked up by position, through SettingIndex and a cast usb::Setting, so their order
// must match both enumerations and the values of ShownValues.
extern const SettingName kSettingNames[6] = {
    {"ip", TrMark("IP address"), TrMark("IP ADDRESS"), "--ip"},
    {"submask", TrMark("Subnet mask"), TrMark("SUBNET MASK"), "--mask"},
    {"gateway", TrMark("Gateway"), TrMark("GATEWAY"), "--gateway"},
    {"dhcp", TrMark("DHCP"), TrMark("DHCP"), "--dhcp"},
    {"speed", TrMark("Ethernet speed"), TrMark("ETHERNET SPEED"), "--ethernet-speed"},
    {"profile", TrMark("Serial port profile"), TrMark("SERIAL PORT PROFILE"), "--profile"}};

const char* SettingHeading(usb::Setting setting) {
  return Tr(kSettingNames[static_cast<std::size_t>(setting)].heading);
}

// Built once, on the first call. The headings go in as marked, without a call to Tr.
const std::vector<Column>& SettingsColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> list;
    for (const SettingName& name : kSettingNames) {
      list.push_back({name.key, name.heading});
    }
    return list;
  }();
  return columns;
}

const std::vector<Column>& SettingsRowColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> list;
    for (const SettingName& name : kSettingNames) {
      list.push_back({name.key, name.column_heading});
    }
    // UsbShow appends the matching seventh cell, such as 5/6 when one setting is missing.
    list.push_back({"read", TrMark("READ")});  // how many of the six were read
    return list;
  }();
  return columns;
}

// Exactly one text per row of kSettingNames; usb show turns an empty one into "(not read)" or
// null.
std::vector<std::string> ShownValues(const usb::ConfigSelection& selection) {
  std::string profile;
  if (selection.profile >= 0 && static_cast<std::size_t>(selection.profile) < usb::kProfiles.size()) {
    profile = usb::kProfiles[static_cast<std::size_t>(selection.profile)].entry;
  }
  return {selection.ip,
          selection.submask,
          selection.gateway,
          EntryOrEmpty(usb::kDhcpLabels, selection.dhcp),
          EntryOrEmpty(usb::kEthernetSpeedLabels, selection.ethernet_speed),
          profile};
}

std::vector<SettingIndex> UnknownForWrite(const usb::ConfigSelection& selection) {
  std::vector<SettingIndex> unknown;
  // Addresses count only with DHCP off, since a write leaves them out otherwise. With DHCP itself
  // unread (-1) and no IP, only DHCP is listed.
  if (selection.dhcp == usb::kDhcpOff) {
    const std::pair<const std::string*, SettingIndex> addresses[] = {{&selection.ip, kSettingIp},
                                                                     {&selection.submask, kSettingSubmask},
                                                                     {&selection.gateway, kSettingGateway}};
    for (const auto& [text, index] : addresses) {
      if (text->empty()) {
        unknown.push_back(index);
      }
    }
  }
  const std::pair<int, SettingIndex> lists[] = {{selection.dhcp, kSettingDhcp},
                                                {selection.ethernet_speed, kSettingSpeed},
                                                {selection.profile, kSettingProfile}};
  for (const auto& [entry, index] : lists) {
    if (entry < 0) {
      unknown.push_back(index);
    }
  }
  return unknown;
}

// Unlike ShownValues, the profile here is its display name, not its list entry.
usb::ConfigValues FileValues(const usb::ConfigSelection& selection) {
  usb::ConfigValues values;
  values.ip = selection.ip;
  values.submask = selection.submask;
  values.gateway = selection.gateway;
  values.dhcp = EntryOrEmpty(usb::kDhcpLabels, selection.dhcp);
  values.speed = EntryOrEmpty(usb::kEthernetSpeedLabels, selection.ethernet_speed);
  values.profile = usb::GetProfileDisplayName(selection.profile);
  return values;
}

std::optional<int> ParseDhcpChoice(std::string_view text) {
  for (std::size_t i = 0; i < usb::kDhcpLabels.size(); ++i) {
    if (EqualsIgnoringCase(text, usb::kDhcpLabels[i])) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<int> ParseEthernetSpeedChoice(std::string_view text) {
  // Runs parallel to kEthernetSpeedLabels: "100" gives 2, as does the label at position 2.
  static constexpr std::array<const char*, 3> kWords = {"auto", "10", "100"};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (EqualsIgnoringCase(text, kWords[i]) || EqualsIgnoringCase(text, usb::kEthernetSpeedLabels[i])) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Any of a profile's four names will do; the first match in table order wins.
std::optional<int> ParseProfileChoice(std::string_view text) {
  for (std::size_t i = 0; i < usb::kProfiles.size(); ++i) {
    const usb::Profile& profile = usb::kProfiles[i];
    for (const char* name :
         {profile.entry, profile.keyword_read, profile.keyword_written, profile.file_name}) {
      if (EqualsIgnoringCase(text, name)) {
        return static_cast<int>(i);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kt4::cli
