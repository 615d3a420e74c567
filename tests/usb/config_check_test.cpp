// What a write of the USB road's six settings is checked for before anything is sent.
#include "usb/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kt4::usb {
namespace {

using Kind = ConfigProblem::Kind;
using Rule = net::AddressRule;

// Builds a selection with DHCP off, where the three addresses count. Speed 0 and profile 4 are
// entries the lists know, so whatever problems a case reports come from its addresses alone.
ConfigSelection Static(std::string ip, std::string mask, std::string gateway) {
  ConfigSelection selection;
  selection.ip = std::move(ip);
  selection.submask = std::move(mask);
  selection.gateway = std::move(gateway);
  selection.dhcp = kDhcpOff;
  selection.ethernet_speed = 0;
  selection.profile = 4;
  return selection;
}

// Starts from empty addresses, which would be two missing settings with DHCP off, and then
// switches DHCP on. That the result has no problems shows that the mode decides whether the
// addresses are looked at.
ConfigSelection Dhcp() {
  ConfigSelection selection = Static("", "", "");
  selection.dhcp = kDhcpOn;
  return selection;
}

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stand between the two unnamed blocks. Without it a failed comparison
// could not show the problems in readable form.
void PrintTo(const ConfigProblem& p, std::ostream* os) {
  *os << "{setting " << static_cast<int>(p.setting) << ", kind " << static_cast<int>(p.kind) << ", value \""
      << p.value << "\", rule " << static_cast<int>(p.rule) << '}';
}

namespace {

// One row: a selection and the exact list of problems it must give. The lists are compared as
// vectors, so order and number count as well as content.
struct CheckCase {
  const char* name;
  ConfigSelection selection;
  std::vector<ConfigProblem> problems;
};

TEST(CheckConfigSelection, NamesEverySettingThatCannotBeWritten) {
  // The value -1 stands for no choice. The addresses are empty here too, yet the row expects only
  // three problems: without a chosen mode they are not reported as missing.
  ConfigSelection nothing_chosen = Dhcp();
  nothing_chosen.dhcp = -1;
  nothing_chosen.ethernet_speed = -1;
  nothing_chosen.profile = -1;
  // An index past the end of a list is reported as kMissing, just like -1, with no kind of its
  // own. Profile 10 lies right behind 9, which a file case further down gets for a known text.
  ConfigSelection out_of_range = Dhcp();
  out_of_range.ethernet_speed = 3;
  out_of_range.profile = 10;
  ConfigSelection dhcp_with_junk = Dhcp();
  dhcp_with_junk.ip = "0.0.0.0";
  dhcp_with_junk.submask = "garbage";

  const CheckCase cases[] = {
      {"StaticComplete", Static("192.168.1.20", "255.255.255.0", "192.168.1.1"), {}},
      {"StaticWithoutGateway", Static("192.168.1.20", "255.255.255.0", ""), {}},
      {"GatewayZeroMeansNone", Static("192.168.1.20", "255.255.255.0", "0.0.0.0"), {}},
      {"DhcpSendsNoAddresses", Dhcp(), {}},
      // A converter without a lease reports 0.0.0.0: that must not block a change of speed or profile.
      {"DhcpIgnoresTheAddressFields", dhcp_with_junk, {}},
      {"NothingChosen",
       nothing_chosen,
       {{Setting::kDhcp, Kind::kMissing, ""},
        {Setting::kEthernetSpeed, Kind::kMissing, ""},
        {Setting::kProfile, Kind::kMissing, ""}}},
      {"EntriesOutsideTheLists",
       out_of_range,
       {{Setting::kEthernetSpeed, Kind::kMissing, ""}, {Setting::kProfile, Kind::kMissing, ""}}},
      {"EmptyAddressAndMask",
       Static("", "", ""),
       {{Setting::kIp, Kind::kMissing, ""}, {Setting::kSubmask, Kind::kMissing, ""}}},
      {"FieldsWithBlanks",
       Static("10.0.0.", "255.255..0", "1.2.3.4.5"),
       {{Setting::kIp, Kind::kNotAnAddress, "10.0.0."},
        {Setting::kSubmask, Kind::kNotAnAddress, "255.255..0"},
        {Setting::kGateway, Kind::kNotAnAddress, "1.2.3.4.5"}}},
      {"NeverClamped",
       Static("256.1.1.1", "255.255.255.0", "010.0.0.1"),
       {{Setting::kIp, Kind::kNotAnAddress, "256.1.1.1"},
        {Setting::kGateway, Kind::kNotAnAddress, "010.0.0.1"}}},
      {"UnusableAddresses",
       Static("192.168.1.255", "255.255.255.0", "192.168.1.255"),
       {{Setting::kIp, Kind::kUnusable, "192.168.1.255", Rule::kIpSubnetBroadcast},
        {Setting::kGateway, Kind::kUnusable, "192.168.1.255", Rule::kGatewayIsAddress}}},
      {"UnusableMask",
       Static("192.168.1.20", "255.0.255.0", "192.168.1.1"),
       {{Setting::kSubmask, Kind::kUnusable, "255.0.255.0", Rule::kMaskNotContiguous}}},
      {"LoopbackWithGatewayOutside",
       Static("127.0.0.1", "255.255.255.0", "10.0.0.1"),
       {{Setting::kIp, Kind::kUnusable, "127.0.0.1", Rule::kIpLoopback},
        {Setting::kGateway, Kind::kUnusable, "10.0.0.1", Rule::kGatewayOutsideSubnet}}},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(CheckConfigSelection(c.selection), c.problems) << c.name;
  }
}

TEST(CheckConfigSelection, OnlyUnusableAddressesMayBeSentAnyway) {
  EXPECT_FALSE(AnyRefusal(CheckConfigSelection(Static("0.0.0.0", "0.0.0.0", ""))));
  // The same input does have problems; the line above therefore passes because of their kind and
  // not because the list is empty.
  EXPECT_FALSE(CheckConfigSelection(Static("0.0.0.0", "0.0.0.0", "")).empty());
  // An empty mask is missing, and a single missing setting is enough to refuse the selection,
  // whatever kind the address problem next to it has.
  EXPECT_TRUE(AnyRefusal(CheckConfigSelection(Static("0.0.0.0", "", ""))));
  ConfigSelection no_profile = Dhcp();
  no_profile.profile = -1;
  EXPECT_TRUE(AnyRefusal(CheckConfigSelection(no_profile)));
}

// A file made of these six values, each line a label, the value and a carriage return.
std::string File(const std::string& ip, const std::string& mask, const std::string& gateway,
                 const std::string& dhcp, const std::string& speed, const std::string& profile) {
  // The two blanks after each label and the carriage return belong to the format: the rows with a
  // single blank or with line feeds come back with all six settings missing.
  return "ip:  " + ip + "\rsubmask:  " + mask + "\rgateway:  " + gateway + "\rdhcp:  " + dhcp +
         "\rspeed:  " + speed + "\rserial port profile:  " + profile + "\r";
}

// The bytes are a std::string so that a row can hold a zero byte; the random row passes its
// length, 13, because a plain literal would end at that zero. The selection is what may be taken
// over from the file: an unreadable address becomes empty and an unknown choice -1.
struct FileCase {
  const char* name;
  std::string bytes;
  ConfigSelection selection;
  std::vector<ConfigProblem> problems;
};

// The last three parameters are all int, so a swapped DHCP mode, speed and profile would still
// compile; keep to this order.
ConfigSelection Selection(std::string ip, std::string mask, std::string gateway, int dhcp, int speed,
                          int profile) {
  return {std::move(ip), std::move(mask), std::move(gateway), dhcp, speed, profile};
}

// The gateway is listed because its line is absent. A gateway line with an empty value is no
// problem, as the row "no gateway" shows.
const std::vector<ConfigProblem> kAllMissing = {{Setting::kIp, Kind::kMissing, ""},
                                                {Setting::kSubmask, Kind::kMissing, ""},
                                                {Setting::kGateway, Kind::kMissing, ""},
                                                {Setting::kDhcp, Kind::kMissing, ""},
                                                {Setting::kEthernetSpeed, Kind::kMissing, ""},
                                                {Setting::kProfile, Kind::kMissing, ""}};

TEST(SelectionFromFile, EveryValueIsReadStrictlyAndEveryGapIsNamed) {
  const ConfigSelection nothing = Selection("", "", "", -1, -1, -1);
  // The cut at 70 bytes falls one byte into the last label: the first five lines take 14, 20, 11,
  // 11 and 13 bytes, 69 together, so only the "s" of the profile line is left. A text that is no
  // address is named even with DHCP on, while empty addresses are not. Choices must match exactly,
  // so "off" is unknown although "Off" is an entry. Unusable addresses stay in the selection,
  // unlike unreadable ones.
  const FileCase cases[] = {
      {"a saved file",
       File("10.1.2.3", "255.0.0.0", "10.0.0.1", "Off", "10 Mbit/s", "Serial Bridge"),
       Selection("10.1.2.3", "255.0.0.0", "10.0.0.1", kDhcpOff, 1, 5),
       {}},
      {"DHCP on without addresses",
       File("", "", "", "On", "auto", "PP Server"),
       Selection("", "", "", kDhcpOn, 0, 9),
       {}},
      {"no gateway",
       File("10.1.2.3", "255.0.0.0", "", "Off", "auto", "RealPort"),
       Selection("10.1.2.3", "255.0.0.0", "", kDhcpOff, 0, 3),
       {}},
      // Hostile files: nothing of them may reach a converter as a lone double quote.
      {"an empty file", "", nothing, kAllMissing},
      {"random bytes", std::string("\x9f\x01\xff\x00garbage\r\x80", 13), nothing, kAllMissing},
      {"line feeds only",
       "ip:  10.1.2.3\nsubmask:  255.0.0.0\ngateway:  \ndhcp:  Off\nspeed:  auto\nserial port profile:  "
       "Custom\n",
       nothing, kAllMissing},
      {"one space after each label",
       "ip: 10.1.2.3\rsubmask: 255.0.0.0\rgateway: \rdhcp: Off\rspeed: auto\rserial port profile: Custom\r",
       nothing, kAllMissing},
      {"the last line cut off",
       File("10.1.2.3", "255.0.0.0", "", "Off", "auto", "Custom").substr(0, 70),
       Selection("10.1.2.3", "255.0.0.0", "", kDhcpOff, 0, -1),
       {{Setting::kProfile, Kind::kMissing, ""}}},
      // Never clamped or cut: the value is named as it stands.
      {"addresses that are no addresses",
       File("256.1.1.1", "010.001.000.099", "1.2.3.4.5", "Off", "auto", "Custom"),
       Selection("", "", "", kDhcpOff, 0, 7),
       {{Setting::kIp, Kind::kNotAnAddress, "256.1.1.1"},
        {Setting::kSubmask, Kind::kNotAnAddress, "010.001.000.099"},
        {Setting::kGateway, Kind::kNotAnAddress, "1.2.3.4.5"}}},
      {"a negative octet, DHCP on",
       File("-1.2.3.4", "", "", "On", "auto", "Custom"),
       Selection("", "", "", kDhcpOn, 0, 7),
       {{Setting::kIp, Kind::kNotAnAddress, "-1.2.3.4"}}},
      {"texts that match no entry",
       File("10.1.2.3", "255.0.0.0", "", "off", "100", "Serial Brigde"),
       Selection("10.1.2.3", "255.0.0.0", "", -1, -1, -1),
       {{Setting::kDhcp, Kind::kUnknownChoice, "off"},
        {Setting::kEthernetSpeed, Kind::kUnknownChoice, "100"},
        {Setting::kProfile, Kind::kUnknownChoice, "Serial Brigde"}}},
      {"an empty address that DHCP off needs",
       File("", "255.0.0.0", "", "Off", "auto", "Custom"),
       Selection("", "255.0.0.0", "", kDhcpOff, 0, 7),
       {{Setting::kIp, Kind::kMissing, ""}}},
      {"addresses that cannot work",
       File("127.0.0.1", "255.255.255.0", "10.0.0.1", "Off", "auto", "Custom"),
       Selection("127.0.0.1", "255.255.255.0", "10.0.0.1", kDhcpOff, 0, 7),
       {{Setting::kIp, Kind::kUnusable, "127.0.0.1", Rule::kIpLoopback},
        {Setting::kGateway, Kind::kUnusable, "10.0.0.1", Rule::kGatewayOutsideSubnet}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading takes two stages: the bytes are split into six optional values, and only then is
    // each value judged.
    LoadedConfig loaded = SelectionFromFile(ReadConfigFileLines(c.bytes));
    EXPECT_EQ(loaded.selection.ip, c.selection.ip);
    EXPECT_EQ(loaded.selection.submask, c.selection.submask);
    EXPECT_EQ(loaded.selection.gateway, c.selection.gateway);
    EXPECT_EQ(loaded.selection.dhcp, c.selection.dhcp);
    EXPECT_EQ(loaded.selection.ethernet_speed, c.selection.ethernet_speed);
    EXPECT_EQ(loaded.selection.profile, c.selection.profile);
    EXPECT_EQ(loaded.problems, c.problems);
    // The expected answer is worked out from the row's own problems, so it cannot drift from them.
    // A row with only unusable addresses must give false.
    EXPECT_EQ(AnyRefusal(loaded.problems), std::any_of(c.problems.begin(), c.problems.end(), IsRefusal));
  }
}

TEST(SelectionFromFile, AMissingLineIsToldFromAnEmptyValue) {
  // Only the first two of the six lines are present, the first with an empty value.
  ConfigFileLines lines = ReadConfigFileLines("ip:  \rsubmask:  255.0.0.0\r");
  // The index follows the order of the settings, 0 for the address up to 5 for the profile. An
  // empty string here means that the line was found.
  EXPECT_EQ(lines[0], std::optional<std::string>(""));
  EXPECT_EQ(lines[1], std::optional<std::string>("255.0.0.0"));
  EXPECT_EQ(lines[2], std::nullopt);
  EXPECT_EQ(lines[5], std::nullopt);
}

}  // namespace
}  // namespace kt4::usb
