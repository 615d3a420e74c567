// The six settings of the USB road as kt4ctl takes and shows them: the same texts and list entries as
// the USB dialog, without its controls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/format.h"
#include "usb/config.h"

namespace kt4::cli {

// The six settings by their place in ShownValues, in the order of the file and of `usb show`.
enum SettingIndex {
  kSettingIp,
  kSettingSubmask,
  kSettingGateway,
  kSettingDhcp,
  kSettingSpeed,
  kSettingProfile
};

// The six settings by SettingIndex: the output's key, its heading (a record's field name, and the
// capitals that head a column of the rows of several adapters, each marked with TrMark), and the option of
// usb set that gives it.
struct SettingName {
  const char* key;
  const char* heading;
  const char* column_heading;
  const char* option;
};
extern const SettingName kSettingNames[6];
inline constexpr std::size_t kSettingCount = 6;
// The name of a setting of the USB road, in the user's language.
const char* SettingHeading(usb::Setting setting);

// The six settings as one record's fields, and as columns of the rows of several adapters (with one more,
// "read": how many of the six were read).
const std::vector<Column>& SettingsColumns();
const std::vector<Column>& SettingsRowColumns();

// The dialog's texts of a selection, by SettingIndex: IP address, subnet mask, gateway, DHCP, Ethernet
// speed, profile (the list's entry). Empty for a value that is unknown.
std::vector<std::string> ShownValues(const usb::ConfigSelection& selection);

// The settings (by SettingIndex) that a write of `selection` would send without a value: DHCP, the
// Ethernet speed and the profile always, the three addresses when DHCP is "Off".
std::vector<SettingIndex> UnknownForWrite(const usb::ConfigSelection& selection);

// The file's values for a selection, as the dialog saves them.
usb::ConfigValues FileValues(const usb::ConfigSelection& selection);

// Choices given on the command line, ASCII case-insensitive. DHCP: "on" or "off". Ethernet speed:
// "auto", "10", "100" or a list entry ("10 Mbit/s"). Profile: any of its names (the list's entry, the
// console's keywords, the file's name), e.g. "tcp_sockets" or "TCP Sockets".
std::optional<int> ParseDhcpChoice(std::string_view text);
std::optional<int> ParseEthernetSpeedChoice(std::string_view text);
std::optional<int> ParseProfileChoice(std::string_view text);

}  // namespace kt4::cli
