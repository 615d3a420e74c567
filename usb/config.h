// The converter's six settings as the USB road reads, writes and keeps them: the tables of choices, the
// parsers of the console's replies, the "set" lines, the configuration file's text, and the line splitting
// of the information queries. Plain functions on texts, without a window or a link, so that the dialog
// and the command-line tool share them.
//
// Texts: replies and files are the converter's 8-bit bytes (Windows-1250); values handed to and from the
// dialog are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::usb {

// The six settings, in the order of the configuration file and of the dialog's group.
enum class Setting { kIp, kSubmask, kGateway, kDhcp, kEthernetSpeed, kProfile };
inline constexpr std::array<Setting, 6> kSettings = {
    Setting::kIp,   Setting::kSubmask,       Setting::kGateway,
    Setting::kDhcp, Setting::kEthernetSpeed, Setting::kProfile};

// ---------------------------------------------------------------------------------------------------------
// Choice lists

// The speed list's labels and the rates they set, by index; the list starts at "9600 bit/s".
inline constexpr std::array<const char*, 10> kBaudLabels = {
    "300 bit/s",  "600 bit/s",   "1200 bit/s",  "2400 bit/s",  "4800 bit/s",
    "9600 bit/s", "19200 bit/s", "38400 bit/s", "57600 bit/s", "115200 bit/s"};
inline constexpr std::array<unsigned, 10> kBaudRates = {300,  600,   1200,  2400,  4800,
                                                        9600, 19200, 38400, 57600, 115200};
inline constexpr int kInitialBaudIndex = 5;

// The format list, in the order of insertion (the list is sorted and shows 8E1, 8N1, 8N2, 8O1), with the
// adapter library's parity and stop-bit codes.
struct FormatChoice {
  const char* label;
  unsigned char parity;     // 0 none, 1 odd, 2 even
  unsigned char stop_bits;  // 0 one, 2 two
};
inline constexpr std::array<FormatChoice, 4> kFormats = {FormatChoice{"8N2", 0, 2}, FormatChoice{"8N1", 0, 0},
                                                         FormatChoice{"8E1", 2, 0},
                                                         FormatChoice{"8O1", 1, 0}};
inline constexpr const char* kInitialFormat = "8N1";
// The format with this label, or null.
const FormatChoice* FindFormat(std::string_view label);

// DHCP list: index 0 "On", 1 "Off"; nothing is selected until a read, a load or the user chooses.
inline constexpr std::array<const char*, 2> kDhcpLabels = {"On", "Off"};
inline constexpr int kDhcpOn = 0;
inline constexpr int kDhcpOff = 1;

// Ethernet speed list; it starts at "auto".
inline constexpr std::array<const char*, 3> kEthernetSpeedLabels = {"auto", "10 Mbit/s", "100 Mbit/s"};

// Serial port profiles by index: the list's entry, the keyword the console prints, the keyword a "set"
// line sends, and the name the configuration file keeps. The three names differ on purpose where the
// table shows it.
struct Profile {
  const char* entry;
  const char* keyword_read;
  const char* keyword_written;
  const char* file_name;
};
inline constexpr std::array<Profile, 10> kProfiles = {
    Profile{"Console Management", "console_management", "console_management", "Console management"},
    Profile{"Industrial Automation", "ia", "ia", "Industrial automation"},
    Profile{"Modem Emulation", "modem_emulation", "modem_emulation", "Modem emulation"},
    Profile{"RealPort", "realport", "realport", "RealPort"},
    Profile{"TCP Sockets", "tcp_sockets", "tcp_sockets", "TCP Sockets"},
    Profile{"Serial Brigde", "tunneling", "tunneling", "Serial Bridge"},
    Profile{"UDP Sockets", "udp_socket", "udp_sockets", "UDP Sockets"},
    Profile{"Custom", "custom", "custom", "Custom"},
    Profile{"Local configuration", "local_config", "local_config", "Local configuration"},
    Profile{"PPP Server", "ppp", "ppp", "PP Server"},
};
inline constexpr int kInitialProfileIndex = 8;
// The file name of the profile with this index; empty for an index outside the table (none selected).
std::string GetProfileDisplayName(int index);

// ---------------------------------------------------------------------------------------------------------
// Replies of the configuration read

// The read commands: the text written (followed by one line feed) and the name that heads the reply text.
struct ReadCommand {
  const char* written;
  const char* name;
};
inline constexpr ReadCommand kShowNetwork{"show network", "show network"};
inline constexpr ReadCommand kShowEthernet{"show ethernet", "show ethernet"};
// Only the first nine characters of "show profile" are written.
inline constexpr ReadCommand kShowProfile{"show prof", "show profile"};

// A reply text: the command's name, then the bytes the read delivered. Searching ends at the first zero
// byte, as it does in the console's own texts.
std::string ReplyText(const ReadCommand& command, std::string_view delivered);

// The value after `keyword` on its line of a "show network" reply: from the first space after the colon
// to the next space or the end of the line (the carriage return). Empty when the keyword, the colon after
// it or the carriage return after the colon is missing. Bytes as they stand.
std::string ExtractNetworkField(std::string_view reply, std::string_view keyword);
// The DHCP entry that a "show network" reply's dhcp value selects: "off" gives Off; "supplied" and "on"
// give On; anything else (compared exactly, so "Off" too) selects nothing (nullopt).
std::optional<int> DhcpEntryForValue(std::string_view value);
// The Ethernet speed entry of a "show ethernet" reply (the "Speed" line's "(set to ...)"); nullopt when
// it says none of auto, 10 or 100.
std::optional<int> ParseEthernetSpeed(std::string_view reply);
// The profile index of a "show prof" reply (the keyword after the port number "1"); nullopt when the
// keyword is none of the table's. Both forms of the UDP keyword are recognised: the console prints
// "udp_sockets", which is also what a write sends.
std::optional<int> ParseSerialProfile(std::string_view reply);

// ---------------------------------------------------------------------------------------------------------
// The "set" lines of the configuration write

// One row of the write: its prefix, whether it is skipped once an earlier line failed, whether an empty
// value is sent as a lone double quote, and the setting it writes (DHCP takes two rows: the static mode
// and the DHCP mode).
struct SetCommand {
  const char* prefix;
  bool skipped_after_failure;
  bool quote_when_empty;
  Setting setting;
};
inline constexpr SetCommand kSetIp{"set network ip=", false, true, Setting::kIp};
inline constexpr SetCommand kSetSubmask{"set network submask=", true, true, Setting::kSubmask};
inline constexpr SetCommand kSetGateway{"set network gateway=", true, true, Setting::kGateway};
inline constexpr SetCommand kSetStatic{"set network static=", true, true, Setting::kDhcp};
inline constexpr SetCommand kSetDhcp{"set network dhcp=", true, true, Setting::kDhcp};
inline constexpr SetCommand kSetEthernetSpeed{"set ethernet speed=", true, true, Setting::kEthernetSpeed};
inline constexpr SetCommand kSetProfile{"set profile profile=", true, false, Setting::kProfile};

// The line sent for a row and its value: prefix, value (or the double quote), one line feed.
std::string BuildSetLine(const SetCommand& command, std::string_view value);

// What the dialog shows, as the write reads it: the three address fields' texts (UTF-8) and the selected
// entries of the DHCP, speed and profile lists (-1 for none).
struct ConfigSelection {
  std::string ip, submask, gateway;
  int dhcp = -1;
  int ethernet_speed = -1;
  int profile = -1;
};

// The lines of a write in the order they are sent: the three address lines when DHCP is "Off", then the
// static, DHCP, speed and profile lines. Each with its row, so that the sender can apply the skip rule.
struct SetLine {
  const SetCommand* command;
  std::string bytes;
};
std::vector<SetLine> BuildSetLines(const ConfigSelection& selection);

// ---------------------------------------------------------------------------------------------------------
// The configuration file

// The file's six values as the dialog's controls show them (UTF-8).
struct ConfigValues {
  std::string ip, submask, gateway, dhcp, speed, profile;
  bool operator==(const ConfigValues&) const = default;
};

// The labels, in the order of the file.
inline constexpr std::array<const char*, 6> kFileLabels = {
    "ip:  ", "submask:  ", "gateway:  ", "dhcp:  ", "speed:  ", "serial port profile:  "};

// The file's bytes: six labelled lines ended by a carriage return each, in Windows-1250.
std::string FormatConfigFile(const ConfigValues& values);
// The values of a file's bytes, line by line: each label is looked for after the carriage return that
// ended the line before; a missing label or carriage return empties that value and every later one.
ConfigValues ParseConfigFile(std::string_view bytes);

// The same reading with the missing lines told apart from empty values: by setting (kSettings' order),
// the line's value (UTF-8), or nullopt when its label or the carriage return after it was not found.
using ConfigFileLines = std::array<std::optional<std::string>, 6>;
ConfigFileLines ReadConfigFileLines(std::string_view bytes);

// ---------------------------------------------------------------------------------------------------------
// Information queries

// The lines of a query's reply (the bytes its read delivered), as the information dialog lists them: from
// position 14, each piece between two carriage returns less the one character after the first, behind one
// space. Text after the last carriage return is not listed. UTF-8.
std::vector<std::string> SplitInfoReply(std::string_view delivered);

}  // namespace kt4::usb
