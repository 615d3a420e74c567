// Feeds arbitrary console replies to the four readers the USB road applies to them: ExtractNetworkField
// with each keyword the configuration read asks for (and DhcpEntryForValue on each value),
// ParseEthernetSpeed, ParseSerialProfile and SplitInfoReply. One target for all four: they scan the same kind
// of text (lines ended by carriage returns), so an input that reaches a new branch in one is worth mutating
// for the others too, and the fuzz stage's time is spent once. Beyond the sanitizers' findings it traps when
// a result breaks what usb/config.h promises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "usb/config.h"

namespace {

// The keywords of the configuration read's "show network" reply.
constexpr const char* kNetworkKeywords[] = {"ipaddress", "submask", "gateway", "dhcp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kt4::usb;
  using kt4::fuzz::Holds;
  using kt4::fuzz::HoldsZeroByte;
  using kt4::fuzz::Require;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  // What the readers search: the text up to its first zero byte.
  const std::string_view text = reply.substr(0, reply.find('\0'));

  for (const char* keyword : kNetworkKeywords) {
    // One run of bytes between spaces, ended before the carriage return, as it stands in the text.
    const std::string value = ExtractNetworkField(reply, keyword);
    Require(!Holds(value, "\r") && !HoldsZeroByte(value) && !Holds(value, " "));
    Require(Holds(text, value));
    Require(value.empty() || Holds(text, keyword));
    const std::optional<int> dhcp = DhcpEntryForValue(value);
    Require(!dhcp || *dhcp == kDhcpOn || *dhcp == kDhcpOff);
  }

  if (const std::optional<int> speed = ParseEthernetSpeed(reply)) {
    Require(*speed >= 0 && static_cast<std::size_t>(*speed) < kEthernetSpeedLabels.size());
    const std::size_t speed_at = text.find("Speed");
    Require(speed_at != std::string_view::npos && text.find("set to", speed_at) != std::string_view::npos);
  }

  if (const std::optional<int> profile = ParseSerialProfile(reply)) {
    Require(*profile >= 0 && static_cast<std::size_t>(*profile) < kProfiles.size());
    // The keyword recognised is one of that entry's and ends its line.
    const Profile& entry = kProfiles[static_cast<std::size_t>(*profile)];
    Require(Holds(text, std::string(entry.keyword_read) + '\r') ||
            Holds(text, std::string(entry.keyword_written) + '\r'));
  }

  // One line for each carriage return from position 14 on: the piece before it, behind one space, UTF-8.
  const std::vector<std::string> lines = SplitInfoReply(reply);
  std::size_t carriage_returns = 0;
  for (std::size_t i = 14; i < text.size(); ++i) {
    carriage_returns += text[i] == '\r' ? 1 : 0;
  }
  Require(lines.size() == carriage_returns);
  for (const std::string& line : lines) {
    Require(!line.empty() && line[0] == ' ');
    Require(!Holds(line, "\r") && !HoldsZeroByte(line) && kt4::fuzz::ValidUtf8(line));
  }
  return 0;
}
