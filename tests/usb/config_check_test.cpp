// What a write of the USB road's six settings is checked for before anything is sent.
#include "usb/config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt4::usb {
namespace {

using Kind = ConfigProblem::Kind;
using Rule = net::AddressRule;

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

ConfigSelection Dhcp() {
  ConfigSelection selection = Static("", "", "");
  selection.dhcp = kDhcpOn;
  return selection;
}

}  // namespace

void PrintTo(const ConfigProblem& p, std::ostream* os) {
  *os << "{setting " << static_cast<int>(p.setting) << ", kind " << static_cast<int>(p.kind) << ", value \""
      << p.value << "\", rule " << static_cast<int>(p.rule) << '}';
}

namespace {

struct CheckCase {
  const char* name;
  ConfigSelection selection;
  std::vector<ConfigProblem> problems;
};

TEST(CheckConfigSelection, NamesEverySettingThatCannotBeWritten) {
  ConfigSelection nothing_chosen = Dhcp();
  nothing_chosen.dhcp = -1;
  nothing_chosen.ethernet_speed = -1;
  nothing_chosen.profile = -1;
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
       {{Setting::kIp, Kind::kUnusable, "", Rule::kIpSubnetBroadcast},
        {Setting::kGateway, Kind::kUnusable, "", Rule::kGatewayIsAddress}}},
      {"UnusableMask",
       Static("192.168.1.20", "255.0.255.0", "192.168.1.1"),
       {{Setting::kSubmask, Kind::kUnusable, "", Rule::kMaskNotContiguous}}},
      {"LoopbackWithGatewayOutside",
       Static("127.0.0.1", "255.255.255.0", "10.0.0.1"),
       {{Setting::kIp, Kind::kUnusable, "", Rule::kIpLoopback},
        {Setting::kGateway, Kind::kUnusable, "", Rule::kGatewayOutsideSubnet}}},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(CheckConfigSelection(c.selection), c.problems) << c.name;
  }
}

TEST(CheckConfigSelection, OnlyUnusableAddressesMayBeSentAnyway) {
  EXPECT_FALSE(AnyRefusal(CheckConfigSelection(Static("0.0.0.0", "0.0.0.0", ""))));
  EXPECT_FALSE(CheckConfigSelection(Static("0.0.0.0", "0.0.0.0", "")).empty());
  EXPECT_TRUE(AnyRefusal(CheckConfigSelection(Static("0.0.0.0", "", ""))));
  ConfigSelection no_profile = Dhcp();
  no_profile.profile = -1;
  EXPECT_TRUE(AnyRefusal(CheckConfigSelection(no_profile)));
}

}  // namespace
}  // namespace kt4::usb
