/*
 * Collects the replies of a search into one record per converter and turns those records into
 * table cells, message texts and warnings. Add takes the replies one at a time: converters_ keeps
 * the records in the order of arrival, while by_mac_ maps a MAC to places in it, so the lookups by
 * MAC go through both. The cell functions test a setting's presence bit before they use the value
 * beside it. The two Flag functions read a filled site and write to the error stream without
 * changing the site.
 */
#include "cli/site.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/base/cp1250.h"
#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

constexpr double kDefaultWaitSeconds = 3;
constexpr double kMaxWaitSeconds = 3600;

}  // namespace

// Only converters with the reply's MAC are compared, through their places in by_mac_. With MAC A
// heard at place 0, B at 1 and A again with another address at 2, by_mac_[A] is {0, 2}, and a
// further reply from A is held against those two alone.
HeardSite::Heard HeardSite::Add(const addp::HeardReply& reply, std::size_t* index) {
  const AddpDevice& device = reply.device;
  Mac mac;
  std::memcpy(mac.data(), device.mac, mac.size());
  // Indexing creates an empty list for an unknown MAC, but then the loop has nothing to match and
  // a place is pushed below. A list in by_mac_ thus holds at least one place, and Find may take
  // its front.
  std::vector<std::size_t>& places = by_mac_[mac];
  for (std::size_t place : places) {
    HeardConverter& converter = converters_[place];
    if (!addp::SameConverter({converter.device, converter.source, true}, reply)) {
      continue;
    }
    if (index != nullptr) {
      *index = place;
    }
    std::vector<std::uint32_t>& interfaces = converter.interfaces;
    if (std::find(interfaces.begin(), interfaces.end(), device.local_address) != interfaces.end()) {
      return Heard::kAgain;  // a repeated datagram is one reply
    }
    interfaces.push_back(device.local_address);
    return Heard::kOnAnotherInterface;
  }
  if (index != nullptr) {
    *index = converters_.size();
  }
  // The place is the size before the record is appended. Appending first would file the converter
  // one place too far, past the end of converters_.
  places.push_back(converters_.size());
  converters_.push_back({device, reply.source, {device.local_address}});
  return Heard::kNew;
}

const HeardConverter* HeardSite::Find(const Mac& mac) const {
  auto at = by_mac_.find(mac);
  // The pointer leads into converters_, so a later Add that makes the vector grow leaves it
  // dangling. The pointers from WithMac have the same limit.
  return at == by_mac_.end() ? nullptr : &converters_[at->second.front()];
}

std::vector<const HeardConverter*> HeardSite::WithMac(const Mac& mac) const {
  std::vector<const HeardConverter*> found;
  if (auto at = by_mac_.find(mac); at != by_mac_.end()) {
    for (std::size_t place : at->second) {
      found.push_back(&converters_[place]);
    }
  }
  return found;
}

std::vector<Mac> HeardSite::SharedMacs() const {
  std::vector<Mac> shared;
  for (const auto& [mac, places] : by_mac_) {
    if (places.size() > 1) {
      shared.push_back(mac);
    }
  }
  return shared;
}

std::string AddressText(const AddpDevice& device) {
  return (device.fields & kAddpFieldIp) != 0 ? AddpFormatIpv4(device.ip) : Tr("no address");
}

std::string SharedMacAddresses(const HeardSite& site, const Mac& mac) {
  std::string list;
  for (const HeardConverter* converter : site.WithMac(mac)) {
    list += (list.empty() ? "" : ", ") + AddressText(converter->device);
  }
  return list;
}

Cell TextField(const AddpDevice& device, std::uint32_t bit, const char* text) {
  return (device.fields & bit) != 0 ? Cell::Text(Cp1250ToUtf8(text)) : Cell::Text("");
}

Cell AddressCell(const AddpDevice& device, std::uint32_t bit, std::uint32_t address) {
  return (device.fields & bit) != 0 ? Cell::Text(AddpFormatIpv4(address)) : Cell::Null();
}

Cell NumberField(const AddpDevice& device, std::uint32_t bit, long long value) {
  return (device.fields & bit) != 0 ? Cell::Number(value) : Cell::Null();
}

Cell DhcpCell(const AddpDevice& device, OutputFormat format) {
  if ((device.fields & kAddpFieldDhcp) == 0) {
    return Cell::Null();
  }
  if (format == OutputFormat::kJson) {
    // A value other than 1 counts as off, here, in the text below and in ModeCell.
    return Cell::Bool(device.dhcp == 1);
  }
  return Cell::Text(device.dhcp == 1 ? "on" : "off");
}

Cell ModeCell(const AddpDevice& device) {
  if ((device.fields & kAddpFieldDhcp) == 0) {
    return Cell::Null();
  }
  return Cell::Text(device.dhcp == 1 ? "dhcp" : "static");
}

void FlagSharedAddresses(const HeardSite& site, std::ostream& err) {
  std::map<std::uint32_t, std::vector<std::string>> macs_by_ip;
  for (const HeardConverter& converter : site.converters()) {
    const AddpDevice& device = converter.device;
    if ((device.fields & kAddpFieldIp) == 0 || device.ip == 0) {
      continue;
    }
    macs_by_ip[device.ip].push_back(AddpFormatMac(device.mac));
  }
  for (const auto& [ip, macs] : macs_by_ip) {
    if (macs.size() < 2) {
      continue;
    }
    err << TrFillPlural("kt4ctl: warning: %s converter reports the IP address %s:",
                        "kt4ctl: warning: %s converters report the IP address %s:", macs.size(),
                        {std::to_string(macs.size()), AddpFormatIpv4(ip)});
    for (const std::string& mac : macs) {
      err << ' ' << mac;
    }
    err << '\n';
  }
}

void FlagSharedMacs(const HeardSite& site, std::ostream& err) {
  for (const Mac& mac : site.SharedMacs()) {
    const std::size_t count = site.WithMac(mac).size();
    err << TrFillPlural(
        "kt4ctl search: warning: %s converter answers with the MAC %s (%s): a request to it would reach "
        "each of them\n",
        "kt4ctl search: warning: %s converters answer with the MAC %s (%s): a request to it would "
        "reach each of them\n",
        count, {std::to_string(count), MacText(mac), SharedMacAddresses(site, mac)});
  }
}

std::optional<double> SearchWaitSeconds(const ParsedArgs& parsed, std::ostream& err,
                                        const std::string& command) {
  std::optional<std::string> text = parsed.Value("--wait");
  if (!text) {
    return kDefaultWaitSeconds;
  }
  // A bad value does not fall back to the default: after the message the empty result goes on to
  // the caller.
  std::optional<double> seconds = ParseSeconds(*text, kMaxWaitSeconds);
  if (!seconds) {
    UsageError(err, command, Tr("--wait: seconds above 0, at most 3600, not ") + *text);
  }
  return seconds;
}

clock::Duration NominalSeconds(double seconds) {
  return std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace kt4::cli
