// Entries as the callers of the journal make them: a static address over the network, DHCP over the
// network, and a USB write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "journal/entry.h"
#include "platform/net/address.h"

namespace kt4::tests {

inline net::Ipv4 Ip(const char* text) {
  return *net::ParseIpv4(text);
}

inline constexpr std::array<std::uint8_t, 6> kMac = {0x00, 0x40, 0x9d, 0x3a, 0x00, 0x01};
inline constexpr std::array<std::uint8_t, 6> kOtherMac = {0x00, 0x40, 0x9d, 0x3a, 0x00, 0x02};

inline journal::NetworkSettings StaticSettings(const char* ip, const char* mask, const char* gateway) {
  return journal::StaticRequest(Ip(ip), Ip(mask), Ip(gateway));
}

// 10.0.0.5/24 through 10.0.0.1 becomes 10.0.0.9, same mask and gateway.
inline journal::Entry StaticChange(const std::array<std::uint8_t, 6>& mac = kMac) {
  return journal::NetworkEntry(journal::Program::kKt4ctl, mac,
                               StaticSettings("10.0.0.5", "255.255.255.0", "10.0.0.1"),
                               StaticSettings("10.0.0.9", "255.255.255.0", "10.0.0.1"));
}

inline journal::UsbSettings UsbValues(const char* ip, const char* dhcp, const char* speed,
                                      const char* profile) {
  journal::UsbSettings settings;
  settings.values = {std::string(ip),   std::string("255.255.255.0"), std::string("10.0.0.1"),
                     std::string(dhcp), std::string(speed),           std::string(profile)};
  return settings;
}

// A read of a static converter on RealPort, then a write of another address and TCP Sockets.
inline journal::Entry UsbChange(const char* port = "/dev/ttyUSB0") {
  return journal::UsbEntry(journal::Program::kWindow, port, std::nullopt,
                           UsbValues("10.0.0.5", "Off", "auto", "RealPort"),
                           UsbValues("10.0.0.9", "Off", "auto", "TCP Sockets"));
}

inline journal::UsbResult AllWritten() {
  journal::UsbResult result;
  result.settings.fill(journal::SettingResult::kWritten);
  return result;
}

}  // namespace kt4::tests
