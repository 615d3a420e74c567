// The settings' texts: reply parsers, "set" lines, the configuration file's text, the information lines.
#include "usb/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt4::usb {
namespace {

using namespace std::string_literals;

TEST(ExtractNetworkField, TheValueRunsFromTheFirstSpaceAfterTheColonToTheNext) {
  struct Case {
    const char* name;
    std::string reply;
    const char* keyword;
    const char* value;
  };
  // The last case needs the s suffix, since a plain literal would be cut at its zero byte while
  // the string is built. The parser has to stop there by itself, before it meets the carriage
  // return, so the result is empty and not "10.0".
  const Case cases[] = {
      {"one space", "ipaddress : 10.0.0.7\r\n", "ipaddress", "10.0.0.7"},
      {"two spaces", "ipaddress :  10.0.0.7\r\n", "ipaddress", ""},
      {"trailing text", "ipaddress : 10.0.0.7 (static)\r\n", "ipaddress", "10.0.0.7"},
      {"aligned columns", "   submask        : 255.255.0.0\r\n", "submask", "255.255.0.0"},
      {"missing keyword", "submask : 255.0.0.0\r\n", "ipaddress", ""},
      {"missing colon", "ipaddress 10.0.0.7\r\n", "ipaddress", ""},
      {"missing carriage return", "ipaddress : 10.0.0.7\n", "ipaddress", ""},
      {"no space after the colon", "ipaddress:10.0.0.7 x\r", "ipaddress", "x"},
      {"the first occurrence counts", "dhcp : on\r\ndhcp : off\r\n", "dhcp", "on"},
      {"a zero byte ends the text", "ipaddress : 10.0\0.0.7\r\n"s, "ipaddress", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractNetworkField(c.reply, c.keyword), c.value) << c.name;
  }
}

// The match is exact and case-sensitive, and "supplied" counts as on. An unknown or empty value
// gives no entry at all, so it can't pass for Off.
TEST(DhcpValue, SelectsOnOffOrNothing) {
  EXPECT_EQ(DhcpEntryForValue("off"), kDhcpOff);
  EXPECT_EQ(DhcpEntryForValue("supplied"), kDhcpOn);
  EXPECT_EQ(DhcpEntryForValue("on"), kDhcpOn);
  EXPECT_EQ(DhcpEntryForValue("Off"), std::nullopt);
  EXPECT_EQ(DhcpEntryForValue(""), std::nullopt);
}

// The entry comes from the "set to" part and not from the speed in front of it: "100 Mbit/s (set
// to auto)" gives 0. Entry 0 is auto, 1 is 10 and 2 is 100; 1000 matches none of them.
TEST(ParseEthernetSpeed, TheSpeedLinesSetToValue) {
  struct Case {
    std::string reply;
    std::optional<int> entry;
  };
  const Case cases[] = {
      {"Speed : 100 Mbit/s (set to 100)\r\n", 2},
      {"Speed : 100 Mbit/s (set to auto)\r\n", 0},
      {"Speed : 10 Mbit/s (set to 10)\r\n", 1},
      {"Speed : 10 Mbit/s (set to  1 0 )\r\n", 1},  // spaces are left out
      {"Speed : 100 Mbit/s\r\n", std::nullopt},     // no "set to"
      {"Speed : (set to 1000)\r\n", std::nullopt},
      {"Speed : (set to 100)\n", std::nullopt},  // no carriage return
      {"Duplex : full (set to auto)\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseEthernetSpeed(c.reply), c.entry) << c.reply;
  }
}

// Position decides here. In "1     tcp_sockets" five spaces follow the digit, so the first of them
// plus five lands on the "t". From there the keyword runs to the carriage return, which is why a
// trailing space spoils the match.
TEST(ParseSerialProfile, TheKeywordFiveAfterTheSpaceBehindTheFirstOne) {
  struct Case {
    std::string reply;
    std::optional<int> profile;
  };
  const Case cases[] = {
      {"show profile\r\n    1     tcp_sockets\r\n#> ", 4},
      {"show profile    1     udp_socket\r\n", 6},
      {"show profile    1     udp_sockets\r\n", 6},  // the form a write sends, and the console prints
      {"show profile    1     tunneling\r\n", 5},
      {"show profile    1     TCP_sockets\r\n", std::nullopt},   // exact, case-sensitive
      {"show profile    1     tcp_sockets \r\n", std::nullopt},  // spaces stay in the keyword
      {"show profile    1     tcp_sockets\n", std::nullopt},
      {"show profile no port\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSerialProfile(c.reply), c.profile) << c.reply;
  }
}

TEST(Replies, TheSimulatorsShapesParse) {
  // The console emulator's replies, as the program's reads deliver them (echo first).
  std::string network =
      ReplyText(kShowNetwork,
                "show network\r\n\r\nNetwork configuration:\r\n   ipaddress      : 10.10.0.10\r\n"
                "   submask        : 255.255.0.0\r\n   gateway        : 10.10.0.1\r\n"
                "   static         : on\r\n   dhcp           : off\r\n\r\n#> ");
  EXPECT_EQ(ExtractNetworkField(network, "ipaddress"), "10.10.0.10");
  EXPECT_EQ(ExtractNetworkField(network, "submask"), "255.255.0.0");
  EXPECT_EQ(ExtractNetworkField(network, "gateway"), "10.10.0.1");
  // The two parsers are chained as a caller would use them: the extracted "off" becomes the list
  // entry.
  EXPECT_EQ(DhcpEntryForValue(ExtractNetworkField(network, "dhcp")), kDhcpOff);
  std::string ethernet = ReplyText(kShowEthernet,
                                   "show ethernet\r\n\r\nEthernet interface:\r\n   Link           : up\r\n"
                                   "   Speed          : 100 Mbit/s (set to auto)\r\n\r\n#> ");
  EXPECT_EQ(ParseEthernetSpeed(ethernet), 0);
  // The echo carries the shortened command "show prof", and ReplyText has to deliver the full name
  // in its place.
  std::string profile = ReplyText(kShowProfile,
                                  "show prof\r\n\r\nSerial port profile:\r\n\r\n Port     Profile\r\n"
                                  " ----     -------\r\n    1     udp_sockets\r\n\r\n#> ");
  EXPECT_EQ(profile.rfind("show profile", 0), 0u) << "the reply text starts with the full name";
  EXPECT_EQ(ParseSerialProfile(profile), 6);
}

// The order is part of the contract: address lines first, and only with DHCP Off, then static,
// dhcp, speed and profile. The static line is the opposite of the dhcp one.
TEST(SetLines, BytesOrderAndLengths) {
  ConfigSelection on;
  on.dhcp = kDhcpOn;
  on.ethernet_speed = 0;
  on.profile = 3;
  std::vector<std::string> sent;
  for (const SetLine& line : BuildSetLines(on)) {
    sent.push_back(line.bytes);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"set network static=off\n", "set network dhcp=on\n",
                                            "set ethernet speed=auto\n", "set profile profile=realport\n"}));

  // The fields are, in order, address, mask, gateway, DHCP entry, speed entry and profile index.
  // The gateway is left empty on purpose.
  ConfigSelection off{"10.0.0.7", "255.255.255.0", "", kDhcpOff, 2, 6};
  std::vector<SetLine> lines = BuildSetLines(off);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].bytes, "set network ip=10.0.0.7\n");
  EXPECT_EQ(lines[1].bytes, "set network submask=255.255.255.0\n");
  // An empty value goes out as a single double quote, so the line has 20 characters up to the
  // equals sign, the quote and the line feed: 22 bytes.
  EXPECT_EQ(lines[2].bytes, "set network gateway=\"\n");
  EXPECT_EQ(lines[2].bytes.size(), 22u);
  EXPECT_EQ(lines[3].bytes, "set network static=on\n");
  EXPECT_EQ(lines[4].bytes, "set network dhcp=off\n");
  EXPECT_EQ(lines[5].bytes, "set ethernet speed=100\n");
  EXPECT_EQ(lines[6].bytes, "set profile profile=udp_sockets\n");
  EXPECT_FALSE(lines[0].command->skipped_after_failure) << "the address line goes out whatever came before";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].command->skipped_after_failure) << i;
  }

  ConfigSelection none;  // nothing selected anywhere
  lines = BuildSetLines(none);
  ASSERT_EQ(lines.size(), 4u) << "no address lines without DHCP Off";
  EXPECT_EQ(lines[0].bytes, "set network static=\"\n");
  EXPECT_EQ(lines[1].bytes, "set network dhcp=\"\n");
  EXPECT_EQ(lines[2].bytes, "set ethernet speed=\"\n");
  // Unlike the other lines, the profile line has no quote when nothing is selected: 20 characters
  // and the line feed make 21.
  EXPECT_EQ(lines[3].bytes, "set profile profile=\n");
  EXPECT_EQ(lines[3].bytes.size(), 21u);

  ConfigSelection longest;
  longest.profile = 0;
  // The profile line is the last one, hence back(). Its 39 bytes are the 20 of the prefix, an
  // 18-character keyword and the line feed.
  EXPECT_EQ(BuildSetLines(longest).back().bytes.size(), 39u);
}

TEST(ConfigFile, BytesOfASavedFile) {
  ConfigValues values{"10.0.0.7", "255.255.0.0", "10.0.0.1", "Off", "100 Mbit/s", "Serial Bridge"};
  EXPECT_EQ(FormatConfigFile(values),
            "ip:  10.0.0.7\rsubmask:  255.255.0.0\rgateway:  10.0.0.1\rdhcp:  Off\rspeed:  100 Mbit/s\r"
            "serial port profile:  Serial Bridge\r");
  // Empty values still write their labels, which loading depends on, because a missing label also
  // empties the values after it.
  EXPECT_EQ(FormatConfigFile(ConfigValues{}),
            "ip:  \rsubmask:  \rgateway:  \rdhcp:  \rspeed:  \rserial port profile:  \r");
  EXPECT_EQ(ParseConfigFile(FormatConfigFile(values)), values);
  // Windows-1250 on disk, UTF-8 in the program.
  ConfigValues polish;
  polish.speed = "żółw";
  // The word takes seven bytes in UTF-8 but four on disk, one for each letter.
  EXPECT_NE(FormatConfigFile(polish).find("\xBF\xF3\xB3w"), std::string::npos);
  EXPECT_EQ(ParseConfigFile(FormatConfigFile(polish)).speed, "żółw");
}

// Labels are looked for in their fixed order, and each value ends at a carriage return. Without
// "submask", the gateway and dhcp values are lost although their lines are there; with line feeds
// only, even the first value is empty. Spaces at the end of a value are kept.
TEST(ConfigFile, LoadingOddFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    ConfigValues values;
  };
  const Case cases[] = {
      {"line feeds after the carriage returns",
       "ip:  1.2.3.4\r\nsubmask:  255.0.0.0\r\ngateway:  1.0.0.1\r\ndhcp:  On\r\nspeed:  auto\r\n"
       "serial port profile:  Custom\r\n",
       {"1.2.3.4", "255.0.0.0", "1.0.0.1", "On", "auto", "Custom"}},
      {"line feeds only", "ip:  1.2.3.4\nsubmask:  255.0.0.0\n", {}},
      {"a missing label empties it and every later value",
       "ip:  1.2.3.4\rgateway:  1.0.0.1\rdhcp:  On\r",
       {"1.2.3.4", "", "", "", "", ""}},
      {"text before the first label", "KT4\rip:  1.2.3.4\r", {"1.2.3.4", "", "", "", "", ""}},
      {"values as they stand",
       "ip:  x y \rsubmask:  \rgateway:  \rdhcp:  off\rspeed:  \rserial port profile:  \r",
       {"x y ", "", "", "off", "", ""}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseConfigFile(c.bytes), c.values) << c.name;
  }
}

// Index 5 is also what ParseSerialProfile returns for "tunneling". Indexes outside the table, -1
// and 10 here, give an empty name.
TEST(ProfileNames, FileNamesByIndex) {
  EXPECT_EQ(GetProfileDisplayName(5), "Serial Bridge");
  EXPECT_EQ(GetProfileDisplayName(9), "PP Server");
  EXPECT_EQ(GetProfileDisplayName(-1), "");
  EXPECT_EQ(GetProfileDisplayName(10), "");
}

// Each line spans from position 14, or from the previous carriage return, to the next one; it
// loses its first two characters and gains a leading space. In "show network", position 14 is the
// "i" of "ipaddress", so " address : 1" remains. With the carriage return at 15, the "U" of
// "Uptime" is dropped where a line feed normally stands. Text after the last carriage return, such
// as the prompt, is left out.
TEST(InfoReply, LinesFromPositionFourteen) {
  struct Case {
    const char* name;
    std::string delivered;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"display device",
       "display device\r\nProduct: KT4\r\nMAC: 00:40\r\n#> ",
       {" ", " Product: KT4", " MAC: 00:40"}},
      // "show network" is 12 characters: its first carriage return lies before position 14.
      {"show network",
       "show network\r\nipaddress : 1\r\nsubmask : 2\r\n#> ",
       {" address : 1", " submask : 2"}},
      {"a carriage return at 15", "display uptime\n\rUptime\r\n#> ", {" ", " ptime"}},
      {"nothing after position 14", "display device", {}},
      {"no carriage return", "display device\nno line end", {}},
      // "show ethernet" is 13 characters: the line feed after its carriage return stands at 14.
      {"show ethernet", "show ethernet\r\n RxErrors: 0\r\n", {" RxErrors: 0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitInfoReply(c.delivered), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace kt4::usb
