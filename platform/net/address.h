// IPv4 and MAC addresses as people type them and as files carry them, and the rules that tell a static
// configuration that cannot work on a network. One definition for every road: the IP settings dialog,
// the USB dialog, the configuration file and the command-line tool all read and check addresses here.
//
// Addresses are 32-bit values in network byte order (first octet in the first byte in memory), as they
// travel in discovery messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::net {

using Ipv4 = std::uint32_t;  // network byte order

// Dotted decimal, read strictly: four decimal numbers 0..255, each without a leading zero ("010" reads as
// octal elsewhere, so it is refused rather than guessed), separated by single dots, with nothing before,
// between or after them (a zero byte inside `text` is a character like any other, and refused).
std::optional<Ipv4> ParseIpv4(std::string_view text);
// "192.168.1.10".
std::string FormatIpv4(Ipv4 address);

// The text that an address control shows after it was given `text`: the first four dot-separated parts,
// each kept as a number (at most 255) when it is one to three ASCII digits and left blank otherwise;
// empty when every part is blank. "10.0.0.7" stays; "010.1.2.300" shows "10.1.2.255"; "abc" shows "".
// What a person sees in the field, not a check: a value from a file or a command line is read with
// ParseIpv4 and refused when it is not exactly an address.
std::string AddressFieldText(std::string_view text);

// A MAC address as "00:40:9d:01:02:03": lower-case hex pairs, colons between.
std::string FormatMac(std::span<const std::uint8_t, 6> mac);

// A MAC address as "00:40:9d:01:02:03" or "00-40-9D-01-02-03": six pairs of hex digits, one separator
// kind throughout; nullopt otherwise.
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text);

// Whether a MAC address can be a converter's: a device's own address is a unicast one (the low bit of its
// first byte clear) and never all zero; ff:ff:ff:ff:ff:ff, the broadcast address, is the discovery
// protocol's way of naming every converter at once.
enum class MacRule {
  kConverter,  // a unicast address, not all zero
  kAllZero,    // 00:00:00:00:00:00
  kBroadcast,  // ff:ff:ff:ff:ff:ff
  kMulticast,  // the multicast bit of the first byte set
};
MacRule CheckConverterMac(const std::array<std::uint8_t, 6>& mac);

// Whether a local address can carry a search: a socket is bound to it and the discovery requests leave
// from it. The unspecified address would let the system choose (and the requests leave with source
// 0.0.0.0); broadcast, multicast and reserved addresses are no interface's own.
enum class LocalAddressRule {
  kUsable,
  kUnspecified,  // 0.0.0.0
  kBroadcast,    // 255.255.255.255
  kMulticast,    // 224.0.0.0/4
  kReserved,     // 240.0.0.0/4 but 255.255.255.255
};
LocalAddressRule CheckLocalAddress(Ipv4 address);

// ---- Addresses that cannot work ---------------------------------------------------------------------------

// The three values of a static configuration.
enum class AddressField { kIp, kMask, kGateway };

// Why a value of a static configuration cannot work. None of these is malformed: each is a real address
// that a converter would take and then be unreachable with, so a person may still insist on it.
enum class AddressRule {
  kIpUnspecified,          // 0.0.0.0
  kIpLimitedBroadcast,     // 255.255.255.255
  kIpLoopback,             // 127.0.0.0/8
  kIpMulticastOrReserved,  // 224.0.0.0/3: multicast (224/4) and reserved (240/4)
  kIpSubnetNetwork,        // the network address of its own subnet (host bits all zero)
  kIpSubnetBroadcast,      // the broadcast address of its own subnet (host bits all one)
  kMaskZero,               // 0.0.0.0
  kMaskNotContiguous,      // ones not all before the zeros, e.g. 255.0.255.0
  kGatewayOutsideSubnet,   // not in the address's subnet
  kGatewayIsAddress,       // the converter's own address
};

struct AddressIssue {
  AddressField field;
  AddressRule rule;
  bool operator==(const AddressIssue&) const = default;
};

// Every rule that a static configuration breaks, in the order of the fields (address, mask, gateway). A
// gateway of 0.0.0.0 means none and is not checked. The subnet rules need a usable mask: with a mask of
// 0.0.0.0 or one that is not contiguous only the mask is named. A /31 or /32 subnet has no network or
// broadcast address of its own (point-to-point links use both addresses), so those two rules apply up to
// /30 only.
std::vector<AddressIssue> CheckStaticAddress(Ipv4 ip, Ipv4 mask, Ipv4 gateway);

}  // namespace kt4::net
