/*
 * Checks the ADDP datagram codec in both directions against bytes laid out by hand, so the parser
 * and the encoder are not merely tested against each other. Requests are built by Datagram() and
 * go through ParseRequest(), first well formed and then with one defect each. Replies go from
 * typed fields through EncodeReply() and are compared byte for byte. The last test covers the text
 * forms of IPv4 and MAC addresses. The tests share only the constant MAC address and the helper,
 * so they can run in any order.
 */
#include "sim/addp_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/udp.h"

namespace kt4::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Header "DIGI", type, payload length, then the payload, written out by hand from the request table.
Bytes Datagram(std::uint16_t type, const Bytes& payload) {
  // Type and length go high byte first: type 5 with a 7-byte payload gives 0, 5, 0, 7 after the
  // magic.
  Bytes out{'D',
            'I',
            'G',
            'I',
            static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(payload.size() >> 8),
            static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const Mac kMac{0x00, 0x40, 0x9d, 0x12, 0x34, 0x56};

TEST(ParseRequest, DecodesEachRequestType) {
  const Bytes mac(kMac.begin(), kMac.end());

  auto discovery = wire::ParseRequest(Datagram(1, mac));
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->type, wire::kDiscoveryRequest);
  EXPECT_EQ(discovery->target, kMac);

  // The three addresses come first, then the MAC, then a length byte and the password: 12 + 6 + 1
  // + 3 = 22 bytes.
  Bytes static_payload{192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1};
  static_payload.insert(static_payload.end(), mac.begin(), mac.end());
  static_payload.insert(static_payload.end(), {3, 'a', 'b', 'c'});
  auto static_config = wire::ParseRequest(Datagram(3, static_payload));
  ASSERT_TRUE(static_config);
  EXPECT_EQ(static_config->ip, MakeIpv4(192, 168, 1, 10));
  EXPECT_EQ(static_config->netmask, MakeIpv4(255, 255, 255, 0));
  EXPECT_EQ(static_config->gateway, MakeIpv4(192, 168, 1, 1));
  EXPECT_EQ(static_config->target, kMac);
  EXPECT_EQ(static_config->password, "abc");

  Bytes reboot_payload = mac;
  reboot_payload.push_back(0);  // empty password: a 15-byte datagram
  auto reboot = wire::ParseRequest(Datagram(5, reboot_payload));
  ASSERT_TRUE(reboot);
  EXPECT_EQ(Datagram(5, reboot_payload).size(), 15u);
  EXPECT_EQ(reboot->target, kMac);
  EXPECT_EQ(reboot->password, "");

  // Here the on/off byte comes before the MAC, so the target starts at the payload's second byte.
  Bytes dhcp_payload{1};
  dhcp_payload.insert(dhcp_payload.end(), mac.begin(), mac.end());
  dhcp_payload.insert(dhcp_payload.end(), {2, 'p', 'w'});
  auto dhcp = wire::ParseRequest(Datagram(7, dhcp_payload));
  ASSERT_TRUE(dhcp);
  EXPECT_EQ(dhcp->dhcp, 1);
  EXPECT_EQ(dhcp->target, kMac);
  EXPECT_EQ(dhcp->password, "pw");
}

TEST(ParseRequest, RejectsMalformedDatagrams) {
  // This has 8 header and 9 payload bytes. Offset 7 is the low byte of the payload length, 9, and
  // offset 14 the password length, 2; the cases below change one of them at a time.
  const Bytes good_reboot = Datagram(5, {0x00, 0x40, 0x9d, 0x12, 0x34, 0x56, 2, 'p', 'w'});
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes copy = good_reboot;
    copy[at] = value;
    return copy;
  };
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // Lengths must match exactly in both directions: a password length of 3 runs past the payload,
  // and 1 leaves the "w" over. The zero-filled payloads of 18, 7 and 6 bytes stop just before the
  // password's length byte.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than a header", {'D', 'I', 'G', 'I', 0, 1}},
      {"wrong magic", with(0, 'd')},
      {"reply type", Datagram(2, {0x00, 0x40, 0x9d, 0x12, 0x34, 0x56})},
      {"unknown type", Datagram(9, {0x00, 0x40, 0x9d, 0x12, 0x34, 0x56})},
      {"discovery with a short MAC", Datagram(1, {0x00, 0x40, 0x9d, 0x12, 0x34})},
      {"discovery with an extra byte", Datagram(1, {0x00, 0x40, 0x9d, 0x12, 0x34, 0x56, 0})},
      {"payload length above the bytes", with(7, 10)},
      {"payload length below the bytes", with(7, 8)},
      {"password length beyond the payload", with(14, 3)},
      {"password length short of the payload", with(14, 1)},
      {"static request cut before its length byte", Datagram(3, Bytes(18, 0))},
      {"DHCP request without a length byte", Datagram(7, Bytes(7, 0))},
      {"reboot request without a length byte", Datagram(5, Bytes(6, 0))},
  };
  // The unchanged datagram has to parse, or the altered copies could be refused for some other
  // reason.
  ASSERT_TRUE(wire::ParseRequest(good_reboot));
  for (const Case& c : cases) {
    EXPECT_FALSE(wire::ParseRequest(c.datagram)) << c.name;
  }
}

TEST(EncodeReply, WritesHeaderAndFieldsBackToBack) {
  const wire::Field fields[] = {
      wire::MacField(kMac),
      wire::Ipv4Field(wire::Code::kIp, MakeIpv4(10, 0, 0, 5)),
      wire::NumberField(wire::Code::kRealPort, 771, 4),
      wire::TextField(wire::Code::kNetworkName, "ab"),
  };
  // Each field is a code, a length and its value, so the payload is 8 + 6 + 6 + 4 = 24 bytes. Port
  // 771 is 0x0303, padded to four bytes.
  const Bytes expected{'D', 'I', 'G', 'I',  0,    2,    0,    24,    //
                       1,   6,   0,   0x40, 0x9d, 0x12, 0x34, 0x56,  // MAC
                       2,   4,   10,  0,    0,    5,                 // IP
                       14,  4,   0,   0,    3,    3,                 // RealPort, big-endian
                       4,   2,   'a', 'b'};                          // name, no terminator
  EXPECT_EQ(wire::EncodeReply(wire::kDiscoveryResponse, fields), expected);
}

TEST(EncodeReply, CutsValuesLongerThanALengthByteCanSay) {
  const wire::Field fields[] = {wire::TextField(wire::Code::kFirmware, std::string(300, 'x'))};
  Bytes reply = wire::EncodeReply(wire::kDiscoveryResponse, fields);
  // Of the 300 characters 255 remain; with code and length byte the payload is 257, sent as 1 and
  // 1. Offset 9 is the field's length byte, which must agree with the cut value.
  ASSERT_EQ(reply.size(), 8u + 2 + 255);
  EXPECT_EQ(reply[6] * 256 + reply[7], 257);
  EXPECT_EQ(reply[9], 255);
}

TEST(AddressText, ParsesAndFormats) {
  EXPECT_EQ(ParseIpv4("192.168.1.10"), MakeIpv4(192, 168, 1, 10));
  EXPECT_EQ(Octets(MakeIpv4(192, 168, 1, 10)), (std::array<std::uint8_t, 4>{192, 168, 1, 10}));
  EXPECT_EQ(FormatIpv4(MakeIpv4(0, 255, 10, 1)), "0.255.10.1");
  // A leading zero, a trailing blank and a trailing dot are refused too, not just numbers out of
  // range.
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1.2.3.-4", "1.2.3.04", "1.2.3.4 ", "a.b.c.d"}) {
    EXPECT_FALSE(ParseIpv4(bad)) << bad;
  }
  EXPECT_EQ(net::ParseMac("00:40:9D:0a:ff:01"), (Mac{0x00, 0x40, 0x9d, 0x0a, 0xff, 0x01}));
  EXPECT_EQ(net::ParseMac("00-40-9d-0a-ff-01"), (Mac{0x00, 0x40, 0x9d, 0x0a, 0xff, 0x01}));
  EXPECT_EQ(FormatMac({0x00, 0x40, 0x9d, 0x0a, 0xff, 0x01}), "00:40:9d:0a:ff:01");
  // The last text has the 17 characters of a valid address but its colons in the wrong places, so
  // checking the length alone would let it through.
  for (const char* bad :
       {"", "00:40:9d:0a:ff", "00:40:9d:0a:ff:0g", "00:40:9d:0a:ff:011", "0040:9d:0a:ff:01:"}) {
    EXPECT_FALSE(net::ParseMac(bad)) << bad;
  }
}

}  // namespace
}  // namespace kt4::sim
