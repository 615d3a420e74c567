/*
 * Pins down how address text becomes a value and back, and which values a device, an interface or
 * a static configuration may have. An Ipv4 is kept in network byte order, so expected numbers go
 * through htonl, or through the Address helper when they start as text. ParseIpv4 and ParseMac
 * give nullopt for text they refuse, AddressFieldText keeps what it can for display, and the Check
 * functions judge values that are already parsed.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ipv4_text.h"

namespace kt4::net {
namespace {

using namespace std::string_literals;

using tests::Address;

TEST(ParseIpv4, AcceptsExactlyFourDecimalNumbersUpTo255) {
  // 0xC0A8010A reads C0=192, A8=168, 01=1, 0A=10, and htonl puts it into the stored order. All
  // zeros and all ones are the same in either order and need no conversion.
  EXPECT_EQ(ParseIpv4("192.168.1.10"), std::optional<Ipv4>(htonl(0xC0A8010A)));
  EXPECT_EQ(ParseIpv4("0.0.0.0"), std::optional<Ipv4>(0));
  EXPECT_EQ(ParseIpv4("255.255.255.255"), std::optional<Ipv4>(0xffffffffu));
  EXPECT_EQ(ParseIpv4("10.0.100.209"), std::optional<Ipv4>(htonl(0x0A0064D1)));
}

TEST(ParseIpv4, RefusesWhatItWouldHaveToGuess) {
  const std::string refused[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1..2.3",
      "a.b.c.d",
      "1.2.3.0004",
      "1.2.3.-4",
      "-1.2.3.4",
      "1,2,3,4",
      "010.1.1.1",
      "10.001.0.99",
      "1.2.3.00",
      "+1.2.3.4",
      "1.2.3.4.",
      ".1.2.3.4",
      "1.2.3.4\n",
      "10.0.0.2\0x"s,
      "10.0.0.2\0"s,
      "1.2.3.1000",
      "0x1.2.3.4",
      "1.2.3.4/24",
      "1 .2.3.4",
      "١.٢.٣.٤" /* Arabic-Indic digits */,
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(ParseIpv4(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(FormatIpv4, WritesTheOctetsInWireOrder) {
  EXPECT_EQ(FormatIpv4(htonl(0xC0A8010A)), "192.168.1.10");
  EXPECT_EQ(FormatIpv4(0), "0.0.0.0");
  for (const char* text : {"1.2.3.4", "255.255.255.0", "10.0.0.255"}) {
    EXPECT_EQ(FormatIpv4(Address(text)), text);
  }
}

TEST(AddressFieldText, ShowsWhatAnAddressControlShows) {
  // Works part by part: 010 becomes 10, 300 is cut to 255, a fifth part is dropped, and a missing
  // or unreadable part is left blank beside its dots, so "10.0.0" shows "10.0.0.". A part of four
  // digits counts as unreadable, not as too large: 1234 gives a blank, not 255. With no readable
  // part the text is empty, without dots.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.7", "10.0.0.7"}, {"010.1.2.300", "10.1.2.255"}, {"abc", ""},          {"", ""},
      {"10.0.0", "10.0.0."},    {"1.2.3.4.5", "1.2.3.4"},      {"1..3.4", "1..3.4"}, {"1.2.3.4 x", "1.2.3."},
      {"1234.5.6.7", ".5.6.7"},
  };
  for (const auto& [given, shown] : cases) {
    EXPECT_EQ(AddressFieldText(given), shown) << given;
  }
}

TEST(ParseMac, EitherNotationAndCaseWithOneSeparatorThroughout) {
  const std::array<std::uint8_t, 6> expected{0x00, 0x40, 0x9d, 0x0a, 0xbc, 0xff};
  for (const char* text : {"00:40:9d:0a:bc:ff", "00-40-9D-0A-BC-FF", "00:40:9D:0a:Bc:fF"}) {
    EXPECT_EQ(ParseMac(text), expected) << text;
  }
  // "000:40:9d:0a:bc:f" has the 17 characters of a good address but the wrong groups, so checking
  // length and digits alone would let it through.
  for (const char* text :
       {"", "00:40:9d:0a:bc", "00:40:9d:0a:bc:ff:", "00:40-9d:0a:bc:ff", "00:40:9d:0a:bc:fg",
        "0040.9d0a.bcff", " 00:40:9d:0a:bc:ff", "000:40:9d:0a:bc:f"}) {
    EXPECT_EQ(ParseMac(text), std::nullopt) << text;
  }
}

// A converter's MAC is a unicast address and not all zero; ff:ff:ff:ff:ff:ff names every converter.
TEST(CheckConverterMac, RefusesWhatNoDeviceHas) {
  // The lowest bit of the first octet marks a group address: 01 and 33 have it, 02 does not. ff
  // has it as well, so the all-ones address must be told apart before the multicast rule applies.
  const std::pair<const char*, MacRule> cases[] = {
      {"00:40:9d:0a:bc:ff", MacRule::kConverter}, {"02:00:00:00:00:01", MacRule::kConverter},
      {"00:00:00:00:00:00", MacRule::kAllZero},   {"ff:ff:ff:ff:ff:ff", MacRule::kBroadcast},
      {"01:00:5e:00:05:80", MacRule::kMulticast}, {"33:33:00:00:00:01", MacRule::kMulticast},
      {"ff:ff:ff:ff:ff:fe", MacRule::kMulticast},
  };
  for (const auto& [text, rule] : cases) {
    EXPECT_EQ(CheckConverterMac(*ParseMac(text)), rule) << text;
  }
}

// What a search may be bound to: an address an interface can have.
TEST(CheckLocalAddress, NamesTheAddressesNoInterfaceHas) {
  const std::pair<const char*, LocalAddressRule> cases[] = {
      {"127.0.0.1", LocalAddressRule::kUsable},          {"192.168.1.5", LocalAddressRule::kUsable},
      {"223.255.255.254", LocalAddressRule::kUsable},    {"0.0.0.0", LocalAddressRule::kUnspecified},
      {"255.255.255.255", LocalAddressRule::kBroadcast}, {"224.0.5.128", LocalAddressRule::kMulticast},
      {"239.255.255.255", LocalAddressRule::kMulticast}, {"240.0.0.1", LocalAddressRule::kReserved},
      {"255.255.255.254", LocalAddressRule::kReserved},
  };
  for (const auto& [text, rule] : cases) {
    EXPECT_EQ(CheckLocalAddress(Address(text)), rule) << text;
  }
}

// The issues are compared as a whole list, so their order matters, and an empty list stands for a
// configuration that breaks no rule.
struct StaticCase {
  const char* ip;
  const char* mask;
  const char* gateway;
  std::vector<AddressIssue> issues;
};

constexpr AddressIssue Issue(AddressField field, AddressRule rule) {
  return {field, rule};
}

TEST(CheckStaticAddress, NamesEveryRuleAConfigurationBreaks) {
  using F = AddressField;
  using R = AddressRule;
  const StaticCase cases[] = {
      // Working configurations.
      {"192.168.1.20", "255.255.255.0", "192.168.1.1", {}},
      {"192.168.1.20", "255.255.255.0", "0.0.0.0", {}},  // no gateway
      {"10.1.2.3", "255.0.0.0", "10.255.255.254", {}},
      {"192.168.1.1", "255.255.255.254", "0.0.0.0", {}},  // /31: both addresses are hosts
      {"192.168.1.0", "255.255.255.255", "0.0.0.0", {}},  // /32
      {"223.255.255.1", "255.255.255.0", "0.0.0.0", {}},  // last unicast block
      // The address itself.
      {"0.0.0.0", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpUnspecified)}},
      {"255.255.255.255", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpLimitedBroadcast)}},
      {"127.0.0.1", "255.0.0.0", "0.0.0.0", {Issue(F::kIp, R::kIpLoopback)}},
      {"127.5.6.7", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpLoopback)}},
      {"224.0.5.128", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpMulticastOrReserved)}},
      {"239.1.1.1", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpMulticastOrReserved)}},
      {"240.0.0.1", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpMulticastOrReserved)}},
      {"192.168.1.0", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpSubnetNetwork)}},
      {"192.168.1.255", "255.255.255.0", "0.0.0.0", {Issue(F::kIp, R::kIpSubnetBroadcast)}},
      {"10.0.0.4", "255.255.255.252", "0.0.0.0", {Issue(F::kIp, R::kIpSubnetNetwork)}},  // /30
      {"10.0.0.7", "255.255.255.252", "0.0.0.0", {Issue(F::kIp, R::kIpSubnetBroadcast)}},
      // The mask.
      {"192.168.1.20", "0.0.0.0", "0.0.0.0", {Issue(F::kMask, R::kMaskZero)}},
      {"192.168.1.20", "255.0.255.0", "192.168.1.1", {Issue(F::kMask, R::kMaskNotContiguous)}},
      {"192.168.1.20", "0.255.255.255", "0.0.0.0", {Issue(F::kMask, R::kMaskNotContiguous)}},
      // The gateway.
      {"192.168.1.20", "255.255.255.0", "192.168.2.1", {Issue(F::kGateway, R::kGatewayOutsideSubnet)}},
      {"192.168.1.20", "255.255.255.0", "192.168.1.20", {Issue(F::kGateway, R::kGatewayIsAddress)}},
      // Several at once, in the order of the fields.
      {"192.168.1.255",
       "255.255.255.0",
       "10.0.0.1",
       {Issue(F::kIp, R::kIpSubnetBroadcast), Issue(F::kGateway, R::kGatewayOutsideSubnet)}},
      {"127.0.0.1",
       "0.0.0.0",
       "127.0.0.1",
       {Issue(F::kIp, R::kIpLoopback), Issue(F::kMask, R::kMaskZero),
        Issue(F::kGateway, R::kGatewayIsAddress)}},
  };
  for (const StaticCase& c : cases) {
    EXPECT_EQ(CheckStaticAddress(Address(c.ip), Address(c.mask), Address(c.gateway)), c.issues)
        << c.ip << " mask " << c.mask << " gateway " << c.gateway;
  }
}

}  // namespace
}  // namespace kt4::net
