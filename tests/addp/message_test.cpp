/*
 * Checks the ADDP message layer on plain byte vectors, with no socket. Requests go from a builder
 * through Sent and are compared whole with a datagram laid out by hand. Replies are composed by
 * the wire helpers, then pass PrepareRecord and ParseReply or AcceptBytes, and the tests read the
 * decoded record. The record must be prepared before it is parsed, since the presence masks are
 * compared for equality and so have to start from zero. Most tests are tables whose rows run under
 * SCOPED_TRACE, so that a failure names its row.
 */
#include "addp/message.h"
#include "addp/password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "tests/addp/wire_bytes.h"

namespace kt4::addp {
namespace {

using kt4::tests::Bytes;
using kt4::tests::Cat;
using kt4::tests::Field;
using kt4::tests::kDigi;
using kt4::tests::MacField;
using kt4::tests::Message;
using kt4::tests::Text;

// The same address in two forms: kMac is spliced into datagrams and compared with decoded bytes,
// kMacArray is passed where a pointer to six bytes is wanted. A change to one needs the same
// change in the other.
const Bytes kMac = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0c};
constexpr std::uint8_t kMacArray[6] = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0c};

std::uint32_t NetworkOrder(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Takes just the first `size` bytes, the part that counts as the datagram; what the buffer holds
// behind them is not compared.
Bytes Sent(const Request& request) {
  return Bytes(request.bytes.begin(), request.bytes.begin() + request.size);
}

// The request a builder made; a refusal fails the test and gives an empty request.
Request Built(const std::optional<Request>& request) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a Request.
  EXPECT_TRUE(request.has_value());
  return request.value_or(Request{{}, 0});
}

// The layout is the magic in four bytes, the type in two and the payload length in two, high byte
// first, then the payload. The length leaves out these 8 bytes: a reboot with "secret" has 6 of
// MAC, 1 of password length and 6 of password, so 13.
TEST(RequestBytes, EveryKindMatchesTheLayout) {
  const Bytes header_digi = {'D', 'I', 'G', 'I'};
  struct Case {
    const char* name;
    // Held as a function, so that the builder runs inside the loop and a refusal reported by Built
    // carries the name of its row.
    std::function<Request()> build;
    Bytes expected;
  };
  const Case cases[] = {
      {"discovery of every converter", [] { return BuildDiscoveryRequest(kDigi, kEveryMac); },
       Cat({header_digi, {0, 1, 0, 6}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}})},
      {"discovery of one converter", [] { return BuildDiscoveryRequest(kDigi, kMacArray); },
       Cat({header_digi, {0, 1, 0, 6}, kMac})},
      {"static configuration 192.168.1.10/255.255.255.0 via 192.168.1.1",
       [] {
         // The addresses go in already in network order and come out unchanged, ahead of the MAC.
         // The payload is 4 + 4 + 4 + 6 + 1 + 4 = 23 bytes.
         return Built(BuildStaticConfigRequest(kDigi, kMacArray, NetworkOrder(192, 168, 1, 10),
                                               NetworkOrder(255, 255, 255, 0), NetworkOrder(192, 168, 1, 1),
                                               "dbps"));
       },
       Cat({header_digi,
            {0, 3, 0, 23},
            {0xC0, 0xA8, 0x01, 0x0A},
            {255, 255, 255, 0},
            {192, 168, 1, 1},
            kMac,
            {4},
            Text("dbps")})},
      {"reboot with an empty password", [] { return Built(BuildRebootRequest(kDigi, kMacArray, "")); },
       Cat({header_digi, {0, 5, 0, 7}, kMac, {0}})},
      {"reboot with a password", [] { return Built(BuildRebootRequest(kDigi, kMacArray, "secret")); },
       Cat({header_digi, {0, 5, 0, 13}, kMac, {6}, Text("secret")})},
      {"DHCP on", [] { return Built(BuildDhcpConfigRequest(kDigi, kMacArray, 1, "pw")); },
       Cat({header_digi, {0, 7, 0, 10}, {1}, kMac, {2}, Text("pw")})},
      {"another magic is written as given", [] { return BuildDiscoveryRequest(0x01020304, kMacArray); },
       Cat({{1, 2, 3, 4}, {0, 1, 0, 6}, kMac})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sent(c.build()), c.expected);
  }
}

// The password length travels in one byte, so 255 is the longest that fits. The sizes add it to
// the fixed part of each request, which includes the 8-byte header.
TEST(RequestBytes, PasswordLengthLimit) {
  std::string longest(255, 'x');
  std::optional<Request> reboot = BuildRebootRequest(kDigi, kMacArray, longest);
  ASSERT_TRUE(reboot.has_value());
  // 15 is 8 of header, 6 of MAC and 1 of password length; that puts the length byte at index 14
  // and the password at 15.
  EXPECT_EQ(reboot->size, 15u + 255u);
  EXPECT_EQ(reboot->bytes[14], 255);
  std::optional<Request> network = BuildStaticConfigRequest(kDigi, kMacArray, 0, 0, 0, longest);
  ASSERT_TRUE(network.has_value());
  // 27 is 8 of header, 12 of addresses, 6 of MAC and 1 of password length.
  EXPECT_EQ(network->size, 27u + 255u);
  std::optional<Request> dhcp = BuildDhcpConfigRequest(kDigi, kMacArray, 1, longest);
  ASSERT_TRUE(dhcp.has_value());
  // 16 is 8 of header, 1 for the DHCP switch, 6 of MAC and 1 of password length.
  EXPECT_EQ(dhcp->size, 16u + 255u);

  // 256 would wrap to 0 in the length byte. The builders give no request at all instead of cutting
  // the password short.
  std::string too_long(256, 'x');
  EXPECT_FALSE(BuildRebootRequest(kDigi, kMacArray, too_long).has_value());
  EXPECT_FALSE(BuildStaticConfigRequest(kDigi, kMacArray, 0, 0, 0, too_long).has_value());
  EXPECT_FALSE(BuildDhcpConfigRequest(kDigi, kMacArray, 1, too_long).has_value());
}

// The password goes out as the converters hold it: Windows-1250, one byte a character, so that the
// longest that a password field takes is the longest a request carries.
TEST(RequestBytes, APasswordWithPolishLettersGoesOutInWindows1250) {
  // Six characters that take ten bytes in UTF-8, since four of them need two each. After the
  // conversion six bytes are left, and that is the count the length byte must carry.
  const std::string wire = WirePassword("zażółć");
  EXPECT_EQ(wire, "za\xbf\xf3\xb3\xe6");
  std::optional<Request> reboot = BuildRebootRequest(kDigi, kMacArray, wire);
  ASSERT_TRUE(reboot.has_value());
  EXPECT_EQ(reboot->bytes[14], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reboot->bytes.data()) + 15, 6), wire);
  EXPECT_EQ(WirePassword(std::string(kMaxPasswordBytes, 'x')).size(), kMaxPasswordBytes);
  EXPECT_EQ(WirePassword("łж"), "\xb3?") << "one byte a character, '?' for one the code page lacks";
}

// Parses `datagram` as a discovery response into a fresh record.
struct Parsed {
  // A false here does not make `reply` unreadable: tests of rejected replies still look at what
  // the record holds.
  bool accepted;
  AddpReply reply;
};
// The one magic is both stamped into the record and demanded of the datagram, so a test of a wrong
// magic has to change the datagram alone.
Parsed Parse(const Bytes& datagram, std::uint16_t type = kDiscoveryResponse, std::uint32_t magic = kDigi) {
  Parsed parsed{false, {}};
  PrepareRecord(magic, parsed.reply);
  parsed.accepted = ParseReply(magic, datagram, type, parsed.reply);
  return parsed;
}

// One field a row, in an otherwise empty discovery response. The checks look at the value and
// mostly at its presence bit too, since a zero or an empty text could not be told from an absent
// field by the value.
TEST(ParseReply, EveryCodeWithAnAcceptedLength) {
  struct Case {
    Bytes field;
    std::function<void(const AddpReply&)> check;
  };
  // The checks hold this lambda by reference, so it has to be declared before the table and live
  // until the loop is done.
  auto fields = [](const AddpReply& r) { return r.device.fields; };
  const Case cases[] = {
      {Field(1, kMac),
       [&](const AddpReply& r) {
         EXPECT_EQ(Bytes(r.device.mac, r.device.mac + 6), kMac);
         // The whole mask is compared, not one bit, so a decoder that also marks a field it did
         // not get fails as well.
         EXPECT_EQ(fields(r), 0x0001u);
       }},
      {Field(2, {10, 0, 0, 5}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.ip, NetworkOrder(10, 0, 0, 5));
         EXPECT_EQ(fields(r), 0x0002u);
       }},
      {Field(3, {255, 255, 0, 0}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.netmask, NetworkOrder(255, 255, 0, 0));
         EXPECT_EQ(fields(r), 0x0004u);
       }},
      {Field(4, Text("kt4-hall")),
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.device.network_name, "kt4-hall");
         EXPECT_EQ(fields(r), 0x0080u);
       }},
      {Field(5, Text("example.net")),
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.device.domain, "example.net");
         EXPECT_EQ(fields(r), 0x0100u);
       }},
      {Field(6, {0, 0, 1, 7}),  // 4 bytes, cut to the low 8 bits; completion then names row 7
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.hw_type, 7);
         EXPECT_STREQ(r.device.device_name, "Digi One RealPort");
         // 0x0200 stands for the type that was sent; 0x1000 and 0x2000 are added for the name and
         // the port count filled in from the product table.
         EXPECT_EQ(fields(r), 0x0200u | 0x1000u | 0x2000u);
       }},
      {Field(7, {0x01, 0x02}),
       [&](const AddpReply& r) {
         // A two-byte value is taken high byte first and cut to 8 bits: 0x0102 gives 0x02.
         EXPECT_EQ(r.device.hw_revision, 0x02);
         EXPECT_EQ(fields(r), 0x0400u);
       }},
      {Field(8, Text("82000856_F")),
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.device.firmware, "82000856_F");
         EXPECT_EQ(fields(r), 0x0800u);
       }},
      {Field(9, Text("Authentication Failure")),
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.result_message, "Authentication Failure");
         // The outcome of a request has a mask of its own, so the mask of the device stays 0.
         EXPECT_EQ(r.result_fields, 0x4u);
         EXPECT_EQ(fields(r), 0u);
       }},
      {Field(10, {1}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.result_flag, 1);
         EXPECT_EQ(r.result_fields, 0x1u);
       }},
      {Field(11, {192, 168, 1, 1}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.gateway, NetworkOrder(192, 168, 1, 1));
         EXPECT_EQ(fields(r), 0x0008u);
       }},
      {Field(12, {0x00, 0x01, 0x23, 0x45}),
       [&](const AddpReply& r) {
         // Four bytes go into 16 bits, and the high half is dropped: 0x00012345 gives 0x2345.
         EXPECT_EQ(r.device.config_error, 0x2345);
         EXPECT_EQ(fields(r), 0x4000u);
       }},
      {Field(13, Text("Digi Connect ME")),
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.device.device_name, "Digi Connect ME");
         EXPECT_EQ(fields(r), 0x1000u);  // no table row, so no port count
       }},
      {Field(14, {0x00, 0x01, 0x03, 0x93}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.realport_port, 0x0393);
         EXPECT_EQ(fields(r), 0x0040u);
       }},
      {Field(15, {8, 8, 4, 4}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.dns, NetworkOrder(8, 8, 4, 4));
         EXPECT_EQ(fields(r), 0x0010u);
       }},
      {Field(16, {1}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.dhcp, 1);
         EXPECT_EQ(fields(r), 0x0020u);
       }},
      {Field(17, {0, 5}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.error_code, 5);
         EXPECT_EQ(r.result_fields, 0x2u);
       }},
      {Field(18, {0x01, 0x04}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.port_count, 0x04);
         EXPECT_EQ(fields(r), 0x2000u);
       }},
      {Field(0xE0, Bytes(40, 0xAA)),
       [&](const AddpReply& r) {
         // 40 bytes came and 32 are kept. An overlong block is cut rather than refused, and the
         // count tells what is stored, not what was sent.
         EXPECT_EQ(r.device.ext_e0.count, 32);
         EXPECT_EQ(r.device.ext_fields, 0x01u);
         // 0x8000 in the main mask says that an extension field came; ext_fields says which one.
         EXPECT_EQ(fields(r), 0x8000u);
       }},
      {Field(0xE1, {0x12, 0x34}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.ext_e1, 0x1234);
         EXPECT_EQ(r.device.ext_fields, 0x02u);
         EXPECT_EQ(fields(r), 0x8000u);
       }},
      {Field(0xE3, {0xAB, 0xCD, 0x12, 0x34}),
       [&](const AddpReply& r) {
         // The low 16 bits of 0xABCD1234.
         EXPECT_EQ(r.device.ext_e3, 0x1234);
         EXPECT_EQ(r.device.ext_fields, 0x04u);
       }},
      {Field(0xE4, {7}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.ext_e4, 7);
         EXPECT_EQ(r.device.ext_fields, 0x08u);
       }},
      {Field(0xE5, {1, 2, 3}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.ext_e5.count, 3);
         EXPECT_EQ(Bytes(r.device.ext_e5.bytes, r.device.ext_e5.bytes + 3), (Bytes{1, 2, 3}));
         EXPECT_EQ(r.device.ext_fields, 0x10u);
       }},
      {Field(0xE5, Bytes(20, 0x55)), [&](const AddpReply& r) { EXPECT_EQ(r.device.ext_e5.count, 13); }},
      {Field(0xE6, {0x00, 0x02}),
       [&](const AddpReply& r) {
         EXPECT_EQ(r.device.ext_e6, 2);
         EXPECT_EQ(r.device.ext_fields, 0x20u);
       }},
      {Field(0xE7, {0x00, 0x01, 0x00, 0x02, 0x09}),  // length 5: two values, the odd byte ignored
       [&](const AddpReply& r) {
         EXPECT_EQ(r.ext_e7_values, (std::vector<std::uint16_t>{1, 2}));
         EXPECT_EQ(r.result_fields, 0x8u);
       }},
      {Field(0xE7, {0x00, 0x01, 0x12, 0x34, 0x00, 0x01, 0x12, 0x34, 0x00, 0x03}),
       [&](const AddpReply& r) {
         // The values sent are 1, 0x1234, 1, 0x1234 and 3. A repeated value is dropped even when
         // it is not next to its twin, and the order of first appearance is kept.
         EXPECT_EQ(r.ext_e7_values, (std::vector<std::uint16_t>{1, 0x1234, 3}));
       }},
      {Field(4, {}),  // an empty text is a present, empty text
       [&](const AddpReply& r) {
         EXPECT_STREQ(r.device.network_name, "");
         EXPECT_EQ(fields(r), 0x0080u);
       }},
      {Field(8, Bytes(255, 'f')),
       [&](const AddpReply& r) { EXPECT_EQ(std::string(r.device.firmware), std::string(255, 'f')); }},
  };
  for (const Case& c : cases) {
    // `Message` alone would be the datagram builder here, hence the full name of the GoogleTest
    // class. The casts print code and length as numbers and not as characters.
    SCOPED_TRACE(::testing::Message() << "code " << int(c.field[0]) << " length " << int(c.field[1]));
    Parsed parsed = Parse(Message(2, {c.field}));
    ASSERT_TRUE(parsed.accepted);
    c.check(parsed.reply);
  }
}

// The rows refuse a MAC of 5 or 7 bytes, an address of 0, 3, 5 or 6, and a number of 0, 3, 5 or 8.
// The table of accepted lengths above has numbers of 1, 2 and 4 bytes.
TEST(ParseReply, RefusedLengthsRejectTheWholeReply) {
  const Bytes bad_fields[] = {
      Field(1, {1, 2, 3, 4, 5}),
      Field(1, {1, 2, 3, 4, 5, 6, 7}),
      Field(2, {1, 2, 3}),
      Field(3, {1, 2, 3, 4, 5}),
      Field(11, {}),
      Field(15, {1, 2, 3, 4, 5, 6}),
      Field(6, {1, 2, 3}),
      Field(7, {}),
      Field(10, {0, 0, 0, 0, 0}),
      Field(12, {1, 2, 3}),
      Field(14, {1, 2, 3}),
      Field(16, Bytes(8, 0)),
      Field(17, {1, 2, 3}),
      Field(18, {}),
      Field(0xE1, {1, 2, 3}),
      Field(0xE3, {}),
      Field(0xE4, {1, 2, 3, 4, 5}),
      Field(0xE6, {1, 2, 3}),
  };
  // The type 9 behind each bad field would by itself give the record the name "PortServer TS 4",
  // so an empty name shows that the completion was left out.
  for (const Bytes& bad : bad_fields) {
    SCOPED_TRACE(::testing::Message() << "code " << int(bad[0]) << " length " << int(bad[1]));
    // Good fields on both sides: the walk goes on past the bad one, and still the reply is rejected.
    Parsed parsed = Parse(Message(2, {MacField(kMac), bad, Field(6, {9})}));
    EXPECT_FALSE(parsed.accepted);
    // No completion runs for a rejected reply.
    EXPECT_STREQ(parsed.reply.device.device_name, "");
  }
}

// The walk ends at the payload length or at the end of the datagram, whichever comes first, and
// decodes a field only when all of it lies before that end. A reply cut short this way is still
// accepted, unlike one with a refused length.
TEST(ParseReply, WalkRules) {
  struct Case {
    const char* name;
    Bytes datagram;
    bool accepted;
    std::uint32_t fields;
  };
  const Case cases[] = {
      {"unknown codes 19 and 226 are skipped by their length",
       Message(2, {Field(19, {1, 2, 3}), Field(226, {1}), MacField(kMac), Field(4, Text("n"))}), true,
       0x0001 | 0x0080},
      {"payload length claims more than the datagram holds",
       Message(2, {MacField(kMac), Field(4, Text("n"))}, kDigi, 400), true, 0x0001 | 0x0080},
      {"a field cut at the end ends the walk undecoded",
       [] {
         // The name field is a code, a length of 4 and four letters. Without the last two bytes
         // the length points past the end, so just the MAC before it is decoded.
         Bytes d = Message(2, {MacField(kMac), Field(4, Text("name"))});
         d.resize(d.size() - 2);
         return d;
       }(),
       true, 0x0001},
      {"a lone code byte at the end is not read as a field",
       Cat({Message(2, {MacField(kMac)}, kDigi, 9), {4}}), true, 0x0001},
      {"a malformed field past the datagram's end is never seen",
       Cat({Message(2, {MacField(kMac)}, kDigi, 100), {1, 5, 1, 2}}), true, 0x0001},
      {"the walk stops at the payload length", Cat({Message(2, {MacField(kMac)}), Field(4, Text("x"))}), true,
       0x0001},
      {"header only", Message(2, {}), true, 0},
      {"wrong magic", Message(2, {MacField(kMac)}, 0x44494748), false, 0},
      {"wrong type", Message(4, {MacField(kMac)}), false, 0},
      {"shorter than a header", Bytes{'D', 'I', 'G', 'I', 0, 2}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = Parse(c.datagram);
    EXPECT_EQ(parsed.accepted, c.accepted);
    // The mask is given for accepted replies only; the 0 in the rejected rows is a filler.
    if (c.accepted) {
      EXPECT_EQ(parsed.reply.device.fields, c.fields);
    }
  }
}

// A missing name is looked up by the low byte of the hardware type, and a missing port count by
// the name. What the converter sent itself is kept: type 9 stands for 4 ports, but a sent count of
// 7 remains 7.
TEST(ParseReply, ProductTableCompletion) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::uint32_t magic;
    const char* device_name;
    std::uint32_t expected_bits;  // of 0x1000 (name) and 0x2000 (port count)
    std::uint8_t port_count;
  };
  const Case cases[] = {
      {"hw_type 9", Message(2, {Field(6, {9})}), kDigi, "PortServer TS 4", 0x3000, 4},
      {"hw_type 0 takes the first row with id 0", Message(2, {Field(6, {0})}), kDigi, "PortServer TS 2 MEI",
       0x3000, 2},
      {"hw_type 12", Message(2, {Field(6, {12})}), kDigi, "PortServer TS 2", 0x3000, 2},
      {"hw_type 0x0109 matches by its low byte", Message(2, {Field(6, {0x01, 0x09})}), kDigi,
       "PortServer TS 4", 0x3000, 4},
      {"hw_type 200 has no row", Message(2, {Field(6, {200})}), kDigi, "", 0, 0},
      {"a given name is kept, its port count comes from the first row of that name",
       Message(2, {Field(13, Text("PortServer TS 2")), Field(6, {13})}), kDigi, "PortServer TS 2", 0x3000, 2},
      {"Digi Connect ME gets no port count", Message(2, {Field(13, Text("Digi Connect ME"))}), kDigi,
       "Digi Connect ME", 0x1000, 0},
      {"names match case-sensitively", Message(2, {Field(13, Text("portserver ts 2"))}), kDigi,
       "portserver ts 2", 0x1000, 0},
      {"a given port count is kept", Message(2, {Field(6, {9}), Field(18, {7})}), kDigi, "PortServer TS 4",
       0x3000, 7},
      {"no completion for another magic", Message(2, {Field(6, {9})}, 0x11223344), 0x11223344, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser gets the row's magic too, so the reply with the foreign magic is accepted and
    // shows that the completion depends on the magic, not on the acceptance.
    Parsed parsed = Parse(c.datagram, kDiscoveryResponse, c.magic);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_STREQ(parsed.reply.device.device_name, c.device_name);
    // Masked to the two completion bits, because rows that send a hardware type set its own bit as
    // well.
    EXPECT_EQ(parsed.reply.device.fields & 0x3000u, c.expected_bits);
    EXPECT_EQ(parsed.reply.device.port_count, c.port_count);
  }
}

// The malformed MAC is the only one in this reply, and the type that follows it has a table row.
TEST(ParseReply, MalformedMacSkipsCompletion) {
  Parsed parsed = Parse(Message(2, {Field(1, {1, 2, 3, 4, 5}), Field(6, {9})}));
  EXPECT_FALSE(parsed.accepted);
  EXPECT_EQ(parsed.reply.device.fields & 0x1000u, 0u);
  EXPECT_STREQ(parsed.reply.device.device_name, "");
}

// AcceptBytes asks for more than ParseReply: a MAC field must be there, even when the filter takes
// every converter, and it must equal the filter otherwise. A bare header, which ParseReply
// accepts, is therefore refused.
TEST(AcceptBytes, MacChecks) {
  // Differs from kMac in the last byte only, so a comparison that stops early would let it
  // through.
  const Bytes foreign = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0d};
  struct Case {
    const char* name;
    Bytes datagram;
    const std::uint8_t* filter;
    std::uint16_t type;
    bool accepted;
  };
  const Case cases[] = {
      {"any converter", Message(2, {MacField(foreign)}), kEveryMac, 2, true},
      {"the filtered converter", Message(2, {MacField(kMac)}), kMacArray, 2, true},
      {"a foreign MAC", Message(2, {MacField(foreign)}), kMacArray, 2, false},
      {"no MAC field", Message(2, {Field(4, Text("n"))}), kEveryMac, 2, false},
      {"header only", Message(2, {}), kEveryMac, 2, false},
      {"wrong type", Message(6, {MacField(kMac)}), kMacArray, 2, false},
      {"reboot response", Message(6, {MacField(kMac), Field(10, {0})}), kMacArray, 6, true},
      {"wrong magic", Message(6, {MacField(kMac)}, 0x01020304), kMacArray, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddpReply reply{};
    PrepareRecord(kDigi, reply);
    EXPECT_EQ(AcceptBytes(kDigi, c.datagram, c.type, c.filter, reply), c.accepted);
  }
}

TEST(PrepareRecord, StampsSizeAndMagicAndClearsEverything) {
  AddpReply reply{};
  PrepareRecord(kDigi, reply);
  // Fills something in each group that the second PrepareRecord has to clear: the device, the
  // value list and the result. It is an ASSERT because the checks below would prove nothing on a
  // record that was never filled.
  ASSERT_TRUE(
      ParseReply(kDigi, Message(2, {MacField(kMac), Field(0xE7, {0, 1}), Field(9, Text("x"))}), 2, reply));
  PrepareRecord(0x01020304, reply);
  EXPECT_EQ(reply.device.size, sizeof(AddpDevice));
  EXPECT_EQ(reply.device.magic, 0x01020304u);
  EXPECT_EQ(reply.device.fields, 0u);
  // The OR is zero only if all three bytes are; 0x40 and 0x0c stood in two of them before.
  EXPECT_EQ(reply.device.mac[0] | reply.device.mac[1] | reply.device.mac[5], 0);
  EXPECT_TRUE(reply.ext_e7_values.empty());
  EXPECT_STREQ(reply.result_message, "");
  EXPECT_EQ(reply.result_fields, 0u);
}

// Hex digits come out in lower case and two to a byte, so 0x0B gives "0b". An address is printed
// in its memory order, which is why NetworkOrder builds the inputs.
TEST(Format, MacAndAddressTexts) {
  const std::uint8_t mac[6] = {0x00, 0x40, 0x9D, 0x2A, 0x0B, 0xFF};
  EXPECT_EQ(AddpFormatMac(mac), "00:40:9d:2a:0b:ff");
  EXPECT_EQ(AddpFormatIpv4(NetworkOrder(192, 168, 1, 10)), "192.168.1.10");
  EXPECT_EQ(AddpFormatIpv4(0), "0.0.0.0");
  EXPECT_EQ(AddpFormatIpv4(NetworkOrder(255, 255, 255, 255)), "255.255.255.255");
}

}  // namespace
}  // namespace kt4::addp
