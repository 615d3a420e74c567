// What a search heard: the converters of a site, told apart by MAC and address, and the cells that
// show a converter's settings as its reply reports them. search lists a site; apply compares its file
// with one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "addp/addp.h"
#include "addp/batch.h"
#include "cli/args.h"
#include "cli/common.h"
#include "cli/format.h"
#include "platform/base/clock.h"

namespace kt4::cli {

// A converter that a search heard: its first reply, and every local interface a reply of it came on.
struct HeardConverter {
  AddpDevice device;
  std::uint32_t source = 0;  // the address its first reply came from, network byte order
  std::vector<std::uint32_t> interfaces;
};

// The converters of a search, in the order of their first replies. A converter is a MAC and the address
// it reports (else the address its reply came from), as the batch tells them apart (addp::SameConverter):
// replies with one MAC and two addresses come from two converters (a cloned module, a wrong label), each
// a row of its own, while a repeated reply, or one on another interface, is the same one.
class HeardSite {
 public:
  enum class Heard { kNew, kOnAnotherInterface, kAgain };

  // `index`, when given, receives the converter's place in converters().
  Heard Add(const addp::HeardReply& reply, std::size_t* index = nullptr);
  // The first converter heard with this MAC; null when none was.
  const HeardConverter* Find(const Mac& mac) const;
  // The converters heard with this MAC, in the order heard.
  std::vector<const HeardConverter*> WithMac(const Mac& mac) const;
  // The MACs that two or more converters answered with, in MAC order.
  std::vector<Mac> SharedMacs() const;
  const std::vector<HeardConverter>& converters() const { return converters_; }
  std::size_t size() const { return converters_.size(); }

 private:
  std::vector<HeardConverter> converters_;
  std::map<Mac, std::vector<std::size_t>> by_mac_;
};

// The address a converter reports, for a message; "no address" when its reply carries none.
std::string AddressText(const AddpDevice& device);
// "10.10.0.10, 10.10.0.11": the addresses of the converters that share a MAC.
std::string SharedMacAddresses(const HeardSite& site, const Mac& mac);

// On standard error, as a search's warnings: every IP address that converters with different MACs report
// (0.0.0.0, no address yet, is none), and every MAC that two or more converters answer with, with their
// addresses (each is a row of its own, and a request to that MAC would reach them all).
void FlagSharedAddresses(const HeardSite& site, std::ostream& err);
void FlagSharedMacs(const HeardSite& site, std::ostream& err);

// A setting of a reply as a cell: nothing when the reply does not carry it (its presence bit `bit`).
Cell TextField(const AddpDevice& device, std::uint32_t bit, const char* text);
Cell AddressCell(const AddpDevice& device, std::uint32_t bit, std::uint32_t address);
Cell NumberField(const AddpDevice& device, std::uint32_t bit, long long value);
// DHCP as true/false in JSON, on/off elsewhere.
Cell DhcpCell(const AddpDevice& device, OutputFormat format);
// dhcp or static, in apply's words.
Cell ModeCell(const AddpDevice& device);

// --wait SECONDS of a search: above 0, at most an hour; 3 when it is not given. nullopt after a usage
// error.
std::optional<double> SearchWaitSeconds(const ParsedArgs& parsed, std::ostream& err,
                                        const std::string& command);
// Seconds as the clock service's nominal duration.
clock::Duration NominalSeconds(double seconds);

}  // namespace kt4::cli
