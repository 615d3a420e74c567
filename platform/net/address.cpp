/*
 * Converts IPv4 and MAC addresses between text and bytes, and tests them against rules. The strict
 * parsers bound each index by the text's length, so they need no terminator, and give nullopt
 * rather than a partial value. IPv4 octets are copied to and from the 32-bit value in memory
 * order, which keeps network order on any host; the rule checks convert with ntohl first, so that
 * shifts and masks work on plain numbers. The functions share no state and can be called in any
 * order.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kt4::net {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for any other character; ParseMac tests for the negative value before it
// combines two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  std::uint8_t octets[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') {
        return std::nullopt;
      }
      ++at;
    }
    std::size_t start = at;
    unsigned value = 0;
    // Stops after three digits, so the value stays at most 999; a fourth digit is left for the
    // check below to refuse.
    while (at < text.size() && IsDigit(text[at]) && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    std::size_t digits = at - start;
    // A lone "0" passes, while "00" and "01" do not.
    bool leading_zero = digits > 1 && text[start] == '0';
    if (digits == 0 || leading_zero || value > 255 || (at < text.size() && IsDigit(text[at]))) {
      return std::nullopt;
    }
    octets[i] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  Ipv4 address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

std::string FormatIpv4(Ipv4 address) {
  std::uint8_t octets[4];
  std::memcpy(octets, &address, sizeof octets);
  return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.' +
         std::to_string(octets[3]);
}

std::string AddressFieldText(std::string_view text) {
  std::string fields[4];
  std::size_t start = 0;
  // A trailing dot leaves start equal to the size, which substr accepts as an empty part. "10.x"
  // fills only the first field and gives "10...".
  for (std::size_t i = 0; i < 4 && start <= text.size(); ++i) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!part.empty() && part.size() <= 3 && std::all_of(part.begin(), part.end(), IsDigit)) {
      int value = 0;
      for (char c : part) {
        value = value * 10 + (c - '0');
      }
      fields[i] = std::to_string(std::min(value, 255));
    }
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (std::all_of(std::begin(fields), std::end(fields), [](const std::string& f) { return f.empty(); })) {
    return "";
  }
  return fields[0] + '.' + fields[1] + '.' + fields[2] + '.' + fields[3];
}

std::string FormatMac(std::span<const std::uint8_t, 6> mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
  // With 17 characters assured, each index below is in range; the last pair sits at 15 and 16 and
  // has no separator after it.
  if (text.size() != 17) {
    return std::nullopt;
  }
  const char separator = text[2];
  if (separator != ':' && separator != '-') {
    return std::nullopt;
  }
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = i * 3;
    int high = HexDigit(text[at]);
    int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0 || (i < 5 && text[at + 2] != separator)) {
      return std::nullopt;
    }
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

MacRule CheckConverterMac(const std::array<std::uint8_t, 6>& mac) {
  if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t byte) { return byte == 0; })) {
    return MacRule::kAllZero;
  }
  if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t byte) { return byte == 0xff; })) {
    return MacRule::kBroadcast;
  }
  // The broadcast address has this bit set too, so it has to be ruled out before.
  return (mac[0] & 0x01) != 0 ? MacRule::kMulticast : MacRule::kConverter;
}

LocalAddressRule CheckLocalAddress(Ipv4 address) {
  const std::uint32_t host = ntohl(address);
  if (host == 0) {
    return LocalAddressRule::kUnspecified;
  }
  if (host == 0xFFFFFFFFu) {
    return LocalAddressRule::kBroadcast;
  }
  if ((host >> 28) == 0xE) {
    return LocalAddressRule::kMulticast;
  }
  if ((host >> 28) == 0xF) {
    return LocalAddressRule::kReserved;
  }
  return LocalAddressRule::kUsable;
}

std::vector<AddressIssue> CheckStaticAddress(Ipv4 ip, Ipv4 mask, Ipv4 gateway) {
  // Host byte order from here on, so that prefixes and host bits read as numbers.
  const std::uint32_t address = ntohl(ip);
  const std::uint32_t netmask = ntohl(mask);
  const std::uint32_t router = ntohl(gateway);
  std::vector<AddressIssue> issues;
  auto add = [&issues](AddressField field, AddressRule rule) { issues.push_back({field, rule}); };

  if (address == 0) {
    add(AddressField::kIp, AddressRule::kIpUnspecified);
  } else if (address == 0xFFFFFFFFu) {
    add(AddressField::kIp, AddressRule::kIpLimitedBroadcast);
  } else if ((address >> 24) == 127) {
    add(AddressField::kIp, AddressRule::kIpLoopback);
  } else if ((address >> 29) == 0x7) {  // 224.0.0.0/3
    add(AddressField::kIp, AddressRule::kIpMulticastOrReserved);
  }
  // A loopback or multicast address has no subnet worth naming on top of its own rule.
  const bool ordinary = issues.empty();

  // Contiguous: the ones, read from the top, end where the zeros begin (~mask + 1 is a power of two).
  const std::uint32_t host_bits = ~netmask;
  const bool contiguous = (host_bits & (host_bits + 1)) == 0;
  if (netmask == 0) {
    add(AddressField::kMask, AddressRule::kMaskZero);
  } else if (!contiguous) {
    add(AddressField::kMask, AddressRule::kMaskNotContiguous);
  }
  const bool subnet_known = netmask != 0 && contiguous;

  if (subnet_known && ordinary && host_bits >= 3) {  // up to /30
    if ((address & host_bits) == 0) {
      add(AddressField::kIp, AddressRule::kIpSubnetNetwork);
    } else if ((address & host_bits) == host_bits) {
      add(AddressField::kIp, AddressRule::kIpSubnetBroadcast);
    }
  }

  if (router != 0) {
    // Equality needs no mask, so this is reported even when the subnet is unknown.
    if (router == address) {
      add(AddressField::kGateway, AddressRule::kGatewayIsAddress);
    } else if (subnet_known && (router & netmask) != (address & netmask)) {
      add(AddressField::kGateway, AddressRule::kGatewayOutsideSubnet);
    }
  }
  // The address's issues first, whatever order they were found in.
  std::stable_sort(issues.begin(), issues.end(), [](const AddressIssue& a, const AddressIssue& b) {
    return static_cast<int>(a.field) < static_cast<int>(b.field);
  });
  return issues;
}

}  // namespace kt4::net
