// Feeds arbitrary values of KT4_ADDP_INTERFACES to ParseInterfaceList. Beyond the sanitizers' findings it
// traps when the result breaks what platform/net/udp.h promises: every entry is either one address read
// strictly or refused, never both and never cut; each address once; the addresses written back as a list
// parse to themselves. The same bytes, up to a zero byte (which no environment value holds), as
// KT4_ADDP_PORT give DiscoveryPort's standard port, or the port they spell when they are decimal digits
// alone naming 1 to 65535.
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kt4::fuzz::Holds;
  using kt4::fuzz::Require;
  namespace net = kt4::net;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const net::InterfaceList list = net::ParseInterfaceList(value);

  const std::size_t entries = 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
  Require(list.addresses.size() + list.refused.size() <= entries);

  std::string written;
  for (std::size_t i = 0; i < list.addresses.size(); ++i) {
    const std::string text = net::FormatIpv4(list.addresses[i]);
    // Read strictly: the entry is exactly the address's own text, so it stands in the value as it is.
    Require(Holds(value, text));
    Require(std::count(list.addresses.begin(), list.addresses.end(), list.addresses[i]) == 1);
    written += (i == 0 ? "" : ",") + text;
  }
  for (const std::string& entry : list.refused) {
    Require(!entry.empty() && Holds(value, entry) && !Holds(entry, ","));
    Require(std::string_view(" \t").find(entry.front()) == std::string_view::npos);
    Require(std::string_view(" \t").find(entry.back()) == std::string_view::npos);
    Require(!net::ParseIpv4(entry));
  }
  const net::InterfaceList again = net::ParseInterfaceList(written);
  Require(again.addresses == list.addresses && again.refused.empty());

  const std::string port_text(value.substr(0, value.find('\0')));
  constexpr std::uint16_t kStandard = 2362;
  std::uint16_t expected = kStandard;
  unsigned long spelled = 0;
  const char* end = port_text.data() + port_text.size();
  const auto [stop, error] = std::from_chars(port_text.data(), end, spelled);
  if (!port_text.empty() && error == std::errc() && stop == end && spelled >= 1 && spelled <= 65535) {
    expected = static_cast<std::uint16_t>(spelled);
  }
  ::setenv("KT4_ADDP_PORT", port_text.c_str(), 1);
  Require(net::DiscoveryPort(kStandard) == expected);
  return 0;
}
