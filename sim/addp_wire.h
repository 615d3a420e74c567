// The discovery protocol as the converter sees it: requests in, replies out.
//
// This is the simulator's own codec, written from the protocol tables and kept apart from the program's
// client on purpose: a misreading on either side then shows up as a failed exchange in the tests instead
// of hiding in shared code.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::sim {

using Mac = std::array<std::uint8_t, 6>;
// An IPv4 address in network byte order: the first octet is the first byte in memory, as on the wire.
using Ipv4 = std::uint32_t;

// The discovery target that means every converter.
inline constexpr Mac kEveryConverter{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

constexpr Ipv4 MakeIpv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  if constexpr (std::endian::native == std::endian::big) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
  } else {
    return (std::uint32_t{d} << 24) | (std::uint32_t{c} << 16) | (std::uint32_t{b} << 8) | a;
  }
}
// The four octets of an address, first octet first.
std::array<std::uint8_t, 4> Octets(Ipv4 address);
// Dotted decimal; nullopt for anything but four numbers 0..255.
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string FormatIpv4(Ipv4 address);
// Lower-case "xx:xx:xx:xx:xx:xx".
std::string FormatMac(const Mac& mac);

namespace wire {

// "DIGI", the magic every message starts with.
inline constexpr std::uint32_t kMagic = 0x44494749;
inline constexpr std::size_t kHeaderSize = 8;
// The client reads into a buffer of this size and rejects anything longer.
inline constexpr std::size_t kClientBufferSize = 1456;
// A value's length travels in one byte.
inline constexpr std::size_t kMaxFieldLength = 255;

inline constexpr std::uint16_t kDiscoveryRequest = 1;
inline constexpr std::uint16_t kDiscoveryResponse = 2;
inline constexpr std::uint16_t kStaticConfigRequest = 3;
inline constexpr std::uint16_t kStaticConfigResponse = 4;
inline constexpr std::uint16_t kRebootRequest = 5;
inline constexpr std::uint16_t kRebootResponse = 6;
inline constexpr std::uint16_t kDhcpConfigRequest = 7;
inline constexpr std::uint16_t kDhcpConfigResponse = 8;

// Field codes of a reply.
enum class Code : std::uint8_t {
  kMac = 1,
  kIp = 2,
  kNetmask = 3,
  kNetworkName = 4,
  kDomain = 5,
  kHwType = 6,
  kHwRevision = 7,
  kFirmware = 8,
  kResultMessage = 9,
  kResultFlag = 10,
  kGateway = 11,
  kConfigError = 12,
  kDeviceName = 13,
  kRealPort = 14,
  kDns = 15,
  kDhcp = 16,
  kErrorCode = 17,
  kPortCount = 18,
  kExtendedRaw = 0xE0,
};

// One request, as decoded. Only the members of its type are meaningful.
struct Request {
  std::uint16_t type = 0;
  Mac target{};
  Ipv4 ip = 0;            // static configuration
  Ipv4 netmask = 0;       // static configuration
  Ipv4 gateway = 0;       // static configuration
  std::uint8_t dhcp = 0;  // DHCP configuration: 1 = obtain the address by DHCP
  std::string password;   // configuration and reboot; at most 255 bytes
};

// Decodes a request datagram. nullopt when the magic is not "DIGI", the type is not one of the four
// requests, or the lengths disagree: the payload length must be exactly what the type's layout and the
// password length byte make, and the datagram must hold exactly the header and that payload.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> datagram);

struct Field {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> value;
};

Field MacField(const Mac& mac);
Field Ipv4Field(Code code, Ipv4 address);
// A big-endian number of `width` bytes (1, 2 or 4).
Field NumberField(Code code, std::uint32_t value, std::size_t width);
// Text without terminator, cut to 255 bytes.
Field TextField(Code code, std::string_view text);

// Header and the fields back to back (a value longer than 255 bytes is cut to 255); the payload length
// is the fields' total, cut to 16 bits.
std::vector<std::uint8_t> EncodeReply(std::uint16_t type, std::span<const Field> fields);

}  // namespace wire
}  // namespace kt4::sim
