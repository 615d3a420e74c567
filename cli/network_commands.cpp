// The network commands: search, info, set, reboot and apply. A search (apply's too) runs on the calling
// thread; the commands on converters named by MAC work them all at once, on the discovery client's batch
// of requests.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "addp/addp.h"
#include "addp/batch.h"
#include "addp/password.h"
#include "addp/restart_follow.h"
#include "cli/apply_file.h"
#include "cli/common.h"
#include "cli/kt4ctl.h"
#include "cli/mac_cache.h"
#include "cli/password.h"
#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/base/safe_open.h"
#include "platform/base/stop_signals.h"
#include "platform/net/udp.h"

namespace kt4::cli {

namespace {

using namespace std::chrono_literals;
using Mac = std::array<std::uint8_t, 6>;

constexpr double kDefaultWaitSeconds = 3;
constexpr double kMaxWaitSeconds = 3600;
// How long a search's JSON or CSV row waits for its converter's replies on the other interfaces.
constexpr auto kInterfaceSettle = 500ms;
// An address list of a whole site is a few kilobytes; this is not one.
constexpr std::size_t kMaxApplyFileBytes = 4 * 1024 * 1024;

const OptionSpec kInterfaceOption{"--interface", true, true};
const OptionSpec kPasswordFileOption{"--password-file", true};

constexpr const char* kSearchHelp =
    TrMark(R"(Usage: kt4ctl search [--interface ADDR]... [--wait SECONDS] [--expect N] [--json | --csv]

Sends one discovery request and lists every converter that answers within the wait, one row
each: MAC address, mode (dhcp or static), IP address, subnet mask, gateway, name, model,
firmware and the local interfaces it answered on (separated by blanks). The first five columns
are kt4ctl apply's, so that 'kt4ctl search --csv > site.csv' keeps a site's settings in a file
that 'kt4ctl apply site.csv' puts back. A setting that a converter does not report is left
empty (null in JSON). Two converters that report the same IP address are named on standard
error. Two converters that answer with one MAC address (a cloned module, a wrong label) are two
rows, told apart by their IP addresses, and standard error names the MAC and both addresses: a
request to that MAC would reach both.

  --interface ADDR   search on the local interface with this IPv4 address; repeatable
                     (default: KT4_ADDP_INTERFACES, else every interface that is up)
  --wait SECONDS     how long replies are collected (default 3)
  --expect N         stop as soon as N converters have answered; fewer within the wait is
                     a failure (exit status 2)
  --json             one JSON object per converter and line
  --csv              CSV with a header line and one row per converter

Rows are printed as the converters answer; only a table on a terminal waits for the end of the
search, to align its columns. On several interfaces a row waits up to 0.5 s for its converter's
replies on the others, so that it names each; a reply that comes later is named on standard
error. Replies are read as they come, into memory, whatever standard output does (a pipe read
late, a paused terminal). Replies that this computer dropped all the same (its receive buffer
was full) are counted on standard error, with the cure, and fail the search: the list may then
lack converters that answered. With --expect, standard error tells such lost replies from
converters that did not answer.

CSV cells that a spreadsheet would read as a formula (a name beginning with =, +, - or @) are
written with a leading ', which apply reads back as the text it was.

KT4_ADDP_INTERFACES, when set, must name at least one IPv4 address of this computer; its other
entries are named on standard error and skipped. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the
search early: the converters heard so far are printed, and the exit status is the shell's for
the signal (128 + its number: 130, 143, 129).

Exit status: 0 converters answered, 2 none did (or fewer than --expect, or this computer
dropped replies), 64 usage; 128 + the signal's number when a signal stopped the search.
)");

constexpr const char* kInfoHelp = TrMark(R"(Usage: kt4ctl info MAC... [--interface ADDR]... [--json | --csv]

Asks converters for their network details: one discovery request for each MAC address, up to
7.5 s for its reply, all of them at once. MAC is written 00:40:9d:01:02:03 or
00-40-9D-01-02-03; a converter is named once.

With one MAC address, its details one per line (--json: one object; --csv: a header and a row),
and nothing on standard output when it does not answer. With several, one row per converter as
its answer comes (or its wait ends): MAC, result (done, no-reply or invalid) and its details; a
summary of the converters that did not answer goes to standard error. An answer waits 0.2 s for
a second converter with the same MAC address: when two answer (a cloned module, a wrong label),
the MAC is refused (invalid, exit status 64), naming both addresses.

Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run: no further request is sent and the rows heard
so far are printed.

Exit status: 0 answered, 2 some converter did not, 64 usage or two converters with one MAC;
128 + the signal's number when a signal ended the run.
)");

constexpr const char* kSetHelp =
    TrMark(R"(Usage: kt4ctl set MAC... --dhcp [--interface ADDR]... [--password-file FILE] [--json | --csv]
       kt4ctl set MAC --ip ADDR --mask MASK [--gateway ADDR] [--force] [--interface ADDR]...
                  [--password-file FILE] [--json | --csv]

Switches converters to DHCP, or gives one converter a static address, subnet mask and gateway
(0.0.0.0 when none is given). The converters apply the change when they restart (kt4ctl
reboot). Several MAC addresses are worked at once and take --dhcp only: a static address
belongs to one converter (kt4ctl apply gives each converter its own). A converter is named once.

Addresses with which the converter could not be reached are refused before anything is asked or
sent, each named with the reason: an address of 0.0.0.0, 255.255.255.255, in 127.0.0.0/8 or
224.0.0.0/3, or the network or broadcast address of its subnet; a mask of 0.0.0.0 or one that is
not contiguous; a gateway outside the address's subnet or equal to the address.

  --force            send such addresses anyway (each is still named, as a warning)

The converters' password comes from --password-file FILE (its first line; - reads standard
input), else from the variable KT4_PASSWORD, else it is asked for at the terminal, once for the
whole run. It is never taken from the command line.

Output: with one MAC address, a line saying what was set (a refusal or a silence is told on
standard error). With several, or with --json or --csv, one row per converter as it finishes:
MAC, result (done, refused, no-reply or invalid) and message; a summary of the failures goes to
standard error. A reply without its result is refused ("the reply was cut short"). A first
answer waits 0.2 s for a second converter with the same MAC address; when two answer, the MAC is
refused (invalid), naming both addresses: with several local interfaces before the request is
sent, with one the request has reached both. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run: no
further request is sent and the rows heard so far are printed.

Exit status: 0 done, 1 refused by a converter (its message on standard error), 2 no reply, 64
usage or two converters with one MAC (the worst of the converters counts: 64 before 2 before 1);
128 + the signal's number when a signal ended the run.
)");

constexpr const char* kRebootHelp = TrMark(
    R"(Usage: kt4ctl reboot MAC... [--wait] [--interface ADDR]... [--password-file FILE] [--json | --csv]
       kt4ctl reboot --file LIST.csv [--wait] [--interface ADDR]... [--password-file FILE]
                     [--json | --csv]

Restarts converters, all at once. With --wait, follows each until it answers again: one query,
then up to 40 more, 500 ms apart (each query waits up to 7.5 s for its reply). A converter is
named once.

  --file LIST.csv    the converters to restart, one per row: a row's MAC address is in the
                     column that a header names mac, or without a header in its first field;
                     other fields are not read, so the files of apply and search serve as they
                     are. A first row that names a column (mac, mode, ip, mask, gateway) is the
                     header; empty rows and rows starting with # are skipped. A row without a
                     valid MAC, or with a MAC that an earlier row names, is named on standard
                     error with its line numbers, and then nothing is sent.

The password is taken as for kt4ctl set, once for the whole run.

Output: with one MAC address on the command line, "MAC: restarting" (with --wait then
"MAC: answering again"). Otherwise, or with --json or --csv, one row per converter as it
finishes: its line in the file (with --file), MAC, result and message. The result is done
(restarting; with --wait: answering again), refused (also for a reply without its result: "the
reply was cut short"), no-reply (the reboot request got no answer), not-back (it restarted but
did not answer again) or invalid (two converters answer with the MAC, as for kt4ctl set). A
summary of the failures goes to standard error. Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run:
no further request is sent and the rows heard so far are printed.

Exit status: 0 done (and with --wait: answering again), 1 refused by a converter, 2 no reply (or
with --wait: not answering again), 64 usage or two converters with one MAC (64 before 2 before
1); 128 + the signal's number when a signal ended the run.
)");

constexpr const char* kApplyHelp =
    TrMark(R"(Usage: kt4ctl apply FILE.csv [--dry-run | --resend] [--force] [--wait SECONDS]
                    [--interface ADDR]... [--password-file FILE] [--json | --csv]

Gives each converter of a list the settings of its row, and sends a request only to those whose
settings differ. A file that 'kt4ctl search --csv' wrote is such a list:

  mac,mode,ip,mask,gateway
  00:40:9d:01:02:03,static,192.168.1.20,255.255.255.0,192.168.1.1
  00:40:9d:01:02:04,dhcp,,,

A first row that names columns (mac, mode, ip, mask, gateway; in any order) is the header,
and other columns are notes, not read. Without a header a row holds those five fields in that
order, and further fields are not read. mode is static (ip and mask needed; gateway optional,
none is 0.0.0.0) or dhcp (addresses not read: a search's file holds the lease there). Empty
rows and rows starting with # are skipped. Fields may be quoted as spreadsheets write them
(RFC 4180: a quoted field may hold commas, doubled quotes and line breaks), and a cell
guarded against formulas with a leading ' (before =, +, - or @) is read as the text it was.
Only text is read: a file that holds zero bytes, or whose first row is neither a header nor a
row with a MAC address, is refused as a whole, and nothing of it is printed.

The whole file is checked first. A row is invalid when a field is missing or malformed, when a
value stands past the header's columns, when its MAC is one that an earlier row names (both
lines are named), when its MAC cannot be a device's (all zero, multicast or broadcast), or
when its addresses break a rule of kt4ctl set (unless --force); each invalid row is named on
standard error with its line number, the field and the value (at most 80 characters of it),
and then nothing is sent and no password is asked for.

Then one search takes the converters' current settings; it ends as soon as every converter of
the file has answered (and 0.2 s more has passed for a second converter with one of their
MACs), else after the wait. When this computer dropped replies to it, the converters not heard
are asked for one by one, and standard error says how many. A row whose MAC two converters
answer with (a cloned module, a wrong label) is invalid: a request would reach both, so
nothing is sent. A file that names a MAC twice is refused, and standard error says too whether
two converters answer with it. A row is unchanged when its converter reports the
same mode and, for a static row, the same address, mask and gateway; a dhcp row is unchanged
for a converter on DHCP, whatever its lease. A setting that the converter does not report
counts as different. Only the rows that differ are sent, with the one password (taken as for
kt4ctl set, and asked for only when some row is to be sent), many converters at once (up to
256 requests in flight). A converter reports the settings it runs with: one that took a change
and has not restarted yet reports the old ones, so a run before the restart sends its row
again.

  --dry-run          show the plan and send nothing (no password needed): each row is
                     unchanged, change (the current and the new settings side by side),
                     not found or invalid
  --resend           send every row, unchanged ones too, without the search
  --force            send addresses that break the rules anyway (each named, as a warning)
  --wait SECONDS     how long the search waits at most (default 3)

One result line per row on standard output, carrying its line number: unchanged, done,
refused (also for a reply without its result: "the reply was cut short"), no-reply, not found
(no converter with that MAC answered the search: nothing is sent to it) or invalid; the rows
sent come as they finish. A summary of the failures goes to standard error. The converters
apply the changes when they restart (kt4ctl reboot).

Ctrl+C (SIGINT), SIGTERM and SIGHUP end the run: no further request is sent, the rows heard so
far are printed, and standard error says how many requests were sent without an answer yet.

Exit status: 0 every row unchanged or done (with --dry-run: the file is valid); otherwise 2
when some converter was not found or did not answer, else 1 when some refused. 64 when some
row is invalid (nothing sent; two converters with one MAC included), when FILE cannot be read,
is no site file or holds no rows, and for a wrong command line; 128 + the signal's number when
a signal ended the run.
)");

bool IsEveryConverter(const Mac& mac) {
  return mac == kEveryConverter;
}

std::string MacText(const Mac& mac) {
  return AddpFormatMac(mac.data());
}

// A converter as the search lists it. apply's columns come first and in apply's order, so that a search's
// file is a file for apply, with its header or without it.
// A table for a terminal waits for the end to align its columns; one that goes to a pipe or a file is
// printed as the converters answer, in fixed columns that a longer value pushes to the right.
const std::vector<Column>& SearchColumns(bool fixed_widths) {
  static const std::vector<Column> aligned = {
      {"mac", TrMark("MAC")},     {"mode", TrMark("MODE")},         {"ip", TrMark("IP ADDRESS")},
      {"mask", TrMark("MASK")},   {"gateway", TrMark("GATEWAY")},   {"name", TrMark("NAME")},
      {"model", TrMark("MODEL")}, {"firmware", TrMark("FIRMWARE")}, {"interface", TrMark("INTERFACE")}};
  static const std::vector<Column> fixed = {
      {"mac", TrMark("MAC"), 17},         {"mode", TrMark("MODE"), 6},
      {"ip", TrMark("IP ADDRESS"), 15},   {"mask", TrMark("MASK"), 15},
      {"gateway", TrMark("GATEWAY"), 15}, {"name", TrMark("NAME"), 16},
      {"model", TrMark("MODEL"), 16},     {"firmware", TrMark("FIRMWARE"), 30},
      {"interface", TrMark("INTERFACE")}};
  return fixed_widths ? fixed : aligned;
}

Cell TextField(const AddpDevice& device, std::uint32_t bit, const char* text) {
  return (device.fields & bit) != 0 ? Cell::Text(Cp1250ToUtf8(text)) : Cell::Text("");
}

Cell DhcpCell(const AddpDevice& device, OutputFormat format) {
  if ((device.fields & kAddpFieldDhcp) == 0) {
    return Cell::Null();
  }
  if (format == OutputFormat::kJson) {
    return Cell::Bool(device.dhcp == 1);
  }
  return Cell::Text(device.dhcp == 1 ? "on" : "off");
}

// dhcp or static, in apply's words; nothing when the reply does not say.
Cell ModeCell(const AddpDevice& device) {
  if ((device.fields & kAddpFieldDhcp) == 0) {
    return Cell::Null();
  }
  return Cell::Text(device.dhcp == 1 ? "dhcp" : "static");
}

Cell AddressCell(const AddpDevice& device, std::uint32_t bit, std::uint32_t address) {
  return (device.fields & bit) != 0 ? Cell::Text(AddpFormatIpv4(address)) : Cell::Null();
}

// A converter that a search heard: its first reply, and every local interface a reply of it came on.
struct HeardConverter {
  AddpDevice device;
  std::vector<std::uint32_t> interfaces;
};

// Whether two replies with one MAC tell the same address: the same IP address, or none either.
bool SameAddress(const AddpDevice& a, const AddpDevice& b) {
  const bool a_has = (a.fields & kAddpFieldIp) != 0;
  const bool b_has = (b.fields & kAddpFieldIp) != 0;
  return a_has == b_has && (!a_has || a.ip == b.ip);
}

// The address a converter reports, for a message; "no address" when its reply carries none.
std::string AddressText(const AddpDevice& device) {
  return (device.fields & kAddpFieldIp) != 0 ? AddpFormatIpv4(device.ip) : Tr("no address");
}

// The converters of a search, in the order of their first replies. A converter is a MAC and the address
// it reports: replies with one MAC and two addresses come from two converters (a cloned module, a wrong
// label), each a row of its own, while a repeated reply, or one on another interface, is the same one.
class HeardSite {
 public:
  enum class Heard { kNew, kOnAnotherInterface, kAgain };

  // `index`, when given, receives the converter's place in converters().
  Heard Add(const AddpDevice& device, std::size_t* index = nullptr) {
    Mac mac;
    std::memcpy(mac.data(), device.mac, mac.size());
    std::vector<std::size_t>& places = by_mac_[mac];
    for (std::size_t place : places) {
      HeardConverter& converter = converters_[place];
      if (!SameAddress(converter.device, device)) {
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
    places.push_back(converters_.size());
    converters_.push_back({device, {device.local_address}});
    return Heard::kNew;
  }
  // The first converter heard with this MAC; null when none was.
  const HeardConverter* Find(const Mac& mac) const {
    auto at = by_mac_.find(mac);
    return at == by_mac_.end() ? nullptr : &converters_[at->second.front()];
  }
  // The converters heard with this MAC, in the order heard.
  std::vector<const HeardConverter*> WithMac(const Mac& mac) const {
    std::vector<const HeardConverter*> found;
    if (auto at = by_mac_.find(mac); at != by_mac_.end()) {
      for (std::size_t place : at->second) {
        found.push_back(&converters_[place]);
      }
    }
    return found;
  }
  // The MACs that two or more converters answered with, in MAC order.
  std::vector<Mac> SharedMacs() const {
    std::vector<Mac> shared;
    for (const auto& [mac, places] : by_mac_) {
      if (places.size() > 1) {
        shared.push_back(mac);
      }
    }
    return shared;
  }
  const std::vector<HeardConverter>& converters() const { return converters_; }
  std::size_t size() const { return converters_.size(); }

 private:
  std::vector<HeardConverter> converters_;
  std::map<Mac, std::vector<std::size_t>> by_mac_;
};

// "10.10.0.10, 10.10.0.11": the addresses of the converters that share a MAC.
std::string SharedMacAddresses(const HeardSite& site, const Mac& mac) {
  std::string list;
  for (const HeardConverter* converter : site.WithMac(mac)) {
    list += (list.empty() ? "" : ", ") + AddressText(converter->device);
  }
  return list;
}

std::vector<Cell> SearchRow(const HeardConverter& converter) {
  const AddpDevice& device = converter.device;
  std::string interfaces;
  for (std::uint32_t local : converter.interfaces) {
    interfaces += (interfaces.empty() ? "" : " ") + AddpFormatIpv4(local);
  }
  return {Cell::Text(AddpFormatMac(device.mac)),
          ModeCell(device),
          AddressCell(device, kAddpFieldIp, device.ip),
          AddressCell(device, kAddpFieldNetmask, device.netmask),
          AddressCell(device, kAddpFieldGateway, device.gateway),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          Cell::Text(interfaces)};
}

const std::vector<Column>& InfoColumns() {
  static const std::vector<Column> columns = {{"mac", TrMark("MAC address")},
                                              {"ip", TrMark("IP address")},
                                              {"mask", TrMark("Subnet mask")},
                                              {"gateway", TrMark("Gateway")},
                                              {"dns", TrMark("DNS server")},
                                              {"dhcp", TrMark("DHCP")},
                                              {"name", TrMark("Name")},
                                              {"domain", TrMark("Domain")},
                                              {"model", TrMark("Model")},
                                              {"firmware", TrMark("Firmware")},
                                              {"hardware_type", TrMark("Hardware type")},
                                              {"hardware_revision", TrMark("Hardware revision")},
                                              {"realport_port", TrMark("RealPort TCP port")},
                                              {"serial_ports", TrMark("Serial ports")},
                                              {"interface", TrMark("Interface")}};
  return columns;
}

Cell NumberField(const AddpDevice& device, std::uint32_t bit, long long value) {
  return (device.fields & bit) != 0 ? Cell::Number(value) : Cell::Null();
}

std::vector<Cell> InfoRow(const AddpDevice& device, OutputFormat format) {
  return {Cell::Text(AddpFormatMac(device.mac)),
          AddressCell(device, kAddpFieldIp, device.ip),
          AddressCell(device, kAddpFieldNetmask, device.netmask),
          AddressCell(device, kAddpFieldGateway, device.gateway),
          AddressCell(device, kAddpFieldDns, device.dns),
          DhcpCell(device, format),
          TextField(device, kAddpFieldNetworkName, device.network_name),
          TextField(device, kAddpFieldDomain, device.domain),
          TextField(device, kAddpFieldDeviceName, device.device_name),
          TextField(device, kAddpFieldFirmware, device.firmware),
          NumberField(device, kAddpFieldHwType, device.hw_type),
          NumberField(device, kAddpFieldHwRevision, device.hw_revision),
          NumberField(device, kAddpFieldRealportPort, device.realport_port),
          NumberField(device, kAddpFieldPortCount, device.port_count),
          Cell::Text(AddpFormatIpv4(device.local_address))};
}

std::string InterfaceList() {
  std::string list;
  for (net::Ipv4 address : net::LocalIpv4Addresses()) {
    list += (list.empty() ? "" : ", ") + AddpFormatIpv4(address);
  }
  return list.empty() ? Tr("none (no IPv4 interface is up)") : list;
}

void ExplainSilence(std::ostream& err, const std::string& what) {
  err << "kt4ctl: " << what << Tr(". The usual causes:\n")
      << Tr("  - a firewall on this computer drops the replies: they come back from UDP port 2362 to the\n")
      << Tr("    port the request left from, which a stateful firewall does not count as related to the\n")
      << Tr("    request (it went to the multicast group); allow UDP from source port 2362 (with "
            "firewalld:\n")
      << Tr("    firewall-cmd --add-service=kt4config; with ufw: ufw allow proto udp from any port 2362);\n")
      << Tr("  - the wrong interface: the request went out on ") << InterfaceList() << Tr(";\n")
      << Tr("    name the one on the converters' network with --interface ADDR.\n");
}

// Flags every IP address that converters with different MACs report. 0.0.0.0 (no address yet) is none.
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
    err << Tr("kt4ctl: warning: ") << macs.size() << Tr(" converters report the IP address ")
        << AddpFormatIpv4(ip) << ":";
    for (const std::string& mac : macs) {
      err << ' ' << mac;
    }
    err << '\n';
  }
}

// Names every MAC that two or more converters answer with, and their addresses: each is a row of its own,
// and a request to that MAC would reach them all.
void FlagSharedMacs(const HeardSite& site, std::ostream& err) {
  for (const Mac& mac : site.SharedMacs()) {
    err << TrFill(
        "kt4ctl search: warning: %s converters answer with the MAC %s (%s): a request to it would "
        "reach each of them\n",
        {std::to_string(site.WithMac(mac).size()), MacText(mac), SharedMacAddresses(site, mac)});
  }
}

// How a request ended, as a result row and the exit status say it.
struct RequestOutcome {
  int status = kExitOk;
  std::string result;   // "done", "refused" or "no-reply"
  std::string message;  // empty when done
};

// Two converters answered one request: what is known of them and of the request.
std::string TwinsMessage(const addp::BatchResult& result) {
  const std::string addresses = AddpFormatIpv4(result.twins[0]) + ", " + AddpFormatIpv4(result.twins[1]);
  if (result.request_sent) {
    return TrFill("two converters answer with this MAC: the request reached both (%s)", {addresses});
  }
  if (result.request.operation == addp::BatchOperation::kQuery) {
    return TrFill("two converters answer with this MAC: a request would reach both (%s)", {addresses});
  }
  return TrFill("two converters answer with this MAC: a request would reach both (%s); nothing was sent",
                {addresses});
}

RequestOutcome JudgeResult(const addp::BatchResult& result) {
  if (result.result == 0) {
    return {kExitOk, "done", ""};
  }
  if (result.result == addp::kTwoConverters) {
    return {kExitUsage, "invalid", TwinsMessage(result)};
  }
  if (result.result == addp::kReplyCutShort) {
    // The converter answered, but not whether it took the request: no success, and no silence either.
    return {kExitRefused, "refused", Tr("the reply was cut short")};
  }
  const Mac mac = result.request.mac;
  if (result.result < 0) {
    std::string message = Tr("no reply from ") + MacText(mac);
    if (result.replies_lost) {
      message += Tr(" (this computer dropped replies meanwhile: its receive buffer was full)");
    }
    return {kExitNoReply, "no-reply", message};
  }
  std::string message = Tr("refused by the converter: ");
  message +=
      !result.message.empty() ? Cp1250ToUtf8(result.message) : Tr("result ") + std::to_string(result.result);
  if (result.error_code != 0) {
    message += Tr(" (error ") + std::to_string(result.error_code) + ")";
  }
  return {kExitRefused, "refused", message};
}

void ReportFailure(const RequestOutcome& outcome, const Mac& mac, std::ostream& err) {
  if (outcome.status == kExitNoReply) {
    ExplainSilence(err, MacText(mac) + Tr(" did not answer"));
  } else {
    // The converter's own text: never a control sequence to the terminal.
    err << "kt4ctl: " << MacText(mac) << ": " << Printable(outcome.message) << '\n';
  }
}

// The password as the converters take it: Windows-1250, at most 255 bytes. nullopt after a message.
std::optional<std::string> WirePassword(const ParsedArgs& parsed, std::ostream& err,
                                        const std::string& command, int* status) {
  PasswordSource source;
  source.file = parsed.Value("--password-file");
  source.prompt = Tr("Converter password: ");
  std::optional<std::string> typed = ReadPassword(source, err, status);
  if (!typed) {
    return std::nullopt;
  }
  std::string wire = addp::WirePassword(*typed);
  std::fill(typed->begin(), typed->end(), '\0');
  if (wire.size() > addp::kMaxPasswordBytes) {
    *status = UsageError(err, command, Tr("the password is longer than 255 characters"));
    return std::nullopt;
  }
  return wire;
}

struct ContextDeleter {
  void operator()(AddpContext* context) const { AddpFree(context); }
};
using ContextPtr = std::unique_ptr<AddpContext, ContextDeleter>;

ContextPtr MakeContext(std::ostream& err) {
  ContextPtr context(AddpInit(kAddpMagic));
  if (context == nullptr) {
    err << Tr("kt4ctl: the discovery client could not start (no sockets?)\n");
  }
  return context;
}

// A converter that a command works on: its MAC, and its line when it comes from a file.
struct Target {
  int line = 0;  // 0 for a MAC on the command line
  Mac mac{};
};

// The MAC arguments of info, set and reboot: at least one, each a converter's, each once (two requests
// must never be in flight to one converter). nullopt after a usage error.
std::optional<std::vector<Target>> MacArguments(const ParsedArgs& parsed, std::ostream& err,
                                                const std::string& command, int* status) {
  const std::vector<std::string>& texts = parsed.positional();
  if (texts.empty()) {
    *status = UsageError(err, command, Tr("give one or more MAC addresses"));
    return std::nullopt;
  }
  std::vector<Target> targets;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::optional<Mac> mac = net::ParseMac(texts[i]);
    if (!mac) {
      *status = UsageError(err, command, Tr("not a MAC address: ") + QuotedValue(texts[i]));
      return std::nullopt;
    }
    if (IsEveryConverter(*mac)) {
      *status = UsageError(err, command, Tr("ff:ff:ff:ff:ff:ff means every converter; name one"));
      return std::nullopt;
    }
    if (const std::string problem = ConverterMacProblem(*mac); !problem.empty()) {
      *status = UsageError(err, command, problem);
      return std::nullopt;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (targets[j].mac == *mac) {
        *status = UsageError(err, command,
                             MacText(*mac) + Tr(" is named twice (arguments ") + std::to_string(j + 1) +
                                 Tr(" and ") + std::to_string(i + 1) + Tr("); name each converter once"));
        return std::nullopt;
      }
    }
    targets.push_back({0, *mac});
  }
  return targets;
}

// Names every rule that a static configuration breaks (`issues`, from DescribeAddressIssues), each on a
// line of its own after `where`. Without `force` that stops the command: false. With it the lines are
// warnings, and the configuration goes out as given.
bool ConfirmAddresses(const std::vector<std::string>& issues, bool force, const std::string& where,
                      std::ostream& err, const std::string& command) {
  for (const std::string& issue : issues) {
    err << "kt4ctl " << command << ": " << (force ? Tr("warning: ") : "") << where << issue << '\n';
  }
  if (issues.empty() || force) {
    return true;
  }
  if (command == "set") {
    err << Tr(
        "kt4ctl set: the converter would not be reachable with these settings; nothing was sent "
        "(--force sends them anyway)\n");
  }
  return false;
}

// --- Many converters at once ----------------------------------------------------------------------

// A file named on the command line, read whole; nullopt (and the exit status) when it cannot be. A pipe
// is read (`apply <(grep hala site.csv)`), a device is never opened: a serial port's open resets the
// board behind it.
std::optional<std::string> ReadListFile(const std::string& path, const std::string& command,
                                        std::ostream& err, int* status) {
  *status = kExitUsage;
  const OpenedForReading opened = OpenForReading(path, ReadableKinds::kRegularOrPipe);
  if (opened.fd < 0) {
    err << "kt4ctl " << command << Tr(": cannot read ") << path << ": "
        << (opened.wrong_kind && opened.error == 0 ? Tr("not a regular file or a pipe")
                                                   : ErrorText(opened.error))
        << '\n';
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(opened.fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      err << "kt4ctl " << command << Tr(": cannot read ") << path << ": " << ErrorText(errno) << '\n';
      ::close(opened.fd);
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > kMaxApplyFileBytes) {
      err << "kt4ctl " << command << ": " << path << Tr(" is larger than ")
          << kMaxApplyFileBytes / (1024 * 1024) << Tr(" MB: not a list of converters\n");
      ::close(opened.fd);
      return std::nullopt;
    }
  }
  ::close(opened.fd);
  return bytes;
}

// Names each invalid row of `path` on `err` and the count at the end: the whole list is refused then.
// True when every row is valid.
template <typename Row>
bool AllRowsValid(const std::vector<Row>& rows, const std::string& path, const std::string& command,
                  std::ostream& err) {
  std::size_t invalid = 0;
  for (const Row& row : rows) {
    if (!row.invalid.empty()) {
      err << "kt4ctl " << command << ": " << path << Tr(" line ") << row.line << ": " << row.invalid << '\n';
      ++invalid;
    }
  }
  if (invalid > 0) {
    err << "kt4ctl " << command << ": " << invalid << Tr(" of ") << rows.size()
        << (rows.size() == 1 ? Tr(" row") : Tr(" rows")) << (invalid == 1 ? Tr(" is") : Tr(" are"))
        << Tr(" invalid; nothing was sent\n");
  }
  return invalid == 0;
}

// The converters of reboot --file: every row checked first, a MAC named twice refused with both lines.
std::optional<std::vector<Target>> TargetsFromFile(const std::string& path, const std::string& command,
                                                   std::ostream& err, int* status) {
  std::optional<std::string> bytes = ReadListFile(path, command, err, status);
  if (!bytes) {
    return std::nullopt;
  }
  MacListFile file = ParseMacListText(*bytes);
  *status = kExitUsage;
  if (!file.problem.empty()) {
    err << "kt4ctl " << command << ": " << path << ' ' << file.problem << '\n';
    return std::nullopt;
  }
  std::vector<MacRow>& rows = file.rows;
  MarkRepeatedMacs(rows);
  if (rows.empty()) {
    err << "kt4ctl " << command << ": " << path << Tr(" holds no rows\n");
    return std::nullopt;
  }
  if (!AllRowsValid(rows, path, command, err)) {
    return std::nullopt;
  }
  std::vector<Target> targets;
  for (const MacRow& row : rows) {
    targets.push_back({row.line, row.mac});
  }
  return targets;
}

// A command on converters: info, set or reboot.
struct ConverterCommand {
  const char* name;
  const char* help;
  std::span<const OptionSpec> options;
};

struct ConverterInvocation {
  ParsedArgs parsed;
  std::vector<Target> targets;
  bool from_file = false;
  OutputFormat format = OutputFormat::kTable;
  std::vector<std::string> interfaces;
};

// What info, set and reboot start with: the parse, --help, the MACs (from the command line, or from
// --file where the command takes it), the output format and the --interface values. nullopt when the
// command ends there (*status: kExitOk after the help, kExitUsage after a usage error).
std::optional<ConverterInvocation> StartConverterCommand(const ConverterCommand& command, const Args& args,
                                                         std::ostream& out, std::ostream& err, int* status) {
  std::optional<ParsedArgs> parsed =
      ParseCommandArgs(args, command.options, command.help, command.name, out, err, status);
  if (!parsed) {
    return std::nullopt;
  }
  std::optional<std::vector<Target>> targets;
  const std::optional<std::string> file = parsed->Value("--file");
  if (file && !parsed->positional().empty()) {
    *status = UsageError(err, command.name, Tr("give MAC addresses or --file, not both"));
    return std::nullopt;
  }
  targets = file ? TargetsFromFile(*file, command.name, err, status)
                 : MacArguments(*parsed, err, command.name, status);
  if (!targets) {
    return std::nullopt;
  }
  *status = kExitUsage;
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command.name);
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!format || !CheckInterfaces(interfaces, err, command.name)) {
    return std::nullopt;
  }
  return ConverterInvocation{std::move(*parsed), std::move(*targets), file.has_value(), *format,
                             std::move(interfaces)};
}

// What a run over many converters heard: how many of each result, and the worst exit status.
class Tally {
 public:
  void Add(const std::string& result, int status, bool replies_lost = false) {
    auto counted =
        std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == result; });
    if (counted == counts_.end()) {
      counts_.emplace_back(result, 1);
    } else {
      ++counted->second;
    }
    // Two converters with one MAC (64) before no reply (2) before refused (1) before done (0).
    status_ = std::max(status_, status);
    replies_lost_ = replies_lost_ || replies_lost;
    ++total_;
  }
  int Status() const { return status_; }
  std::size_t Finished() const { return total_; }
  std::size_t Count(const std::string& result) const {
    auto counted =
        std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == result; });
    return counted == counts_.end() ? 0 : counted->second;
  }

  // One line on `err` when not every one was done ("kt4ctl apply: 1000 rows: 900 done, 100 no-reply"),
  // and what the failures suggest.
  void Summarize(std::ostream& err, const std::string& command, std::size_t count, const char* what) const {
    if (status_ == kExitOk) {
      return;
    }
    err << "kt4ctl " << command << ": " << count << ' ' << what << ':';
    const char* separator = " ";
    for (const char* result :
         {"unchanged", "done", "refused", "no-reply", "not found", "not-back", "invalid"}) {
      if (const std::size_t number = Count(result); number > 0) {
        err << separator << number << ' ' << result;
        separator = ", ";
      }
    }
    err << '\n';
    if (replies_lost_) {
      err << Tr(
          "kt4ctl: this computer dropped replies (its receive buffer was full); raise net.core.rmem_max "
          "(see the README) and try the converters without reply again\n");
    }
    if (Count("unchanged") + Count("done") + Count("refused") + Count("invalid") == 0) {
      ExplainSilence(err, Tr("no converter answered"));
    }
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> counts_;  // by result: done, refused, no-reply, ...
  int status_ = kExitOk;
  bool replies_lost_ = false;
  std::size_t total_ = 0;
};

// A run that a signal ended: what became of the rest, on standard error. Gives the exit status.
int ReportStop(std::ostream& err, const std::string& command, int signal, std::size_t finished,
               std::size_t count, const char* what, std::size_t in_flight, std::size_t unsent) {
  err << "kt4ctl " << command << Tr(": stopped by ") << StopSignals::Name(signal) << "; " << finished
      << Tr(" of ") << count << ' ' << what << Tr(" finished");
  if (in_flight > 0) {
    err << "; " << in_flight << (in_flight == 1 ? Tr(" request was") : Tr(" requests were"))
        << Tr(" sent without an answer yet (they may have reached their converters)");
  }
  if (unsent > 0) {
    err << "; " << unsent << (unsent == 1 ? Tr(" request was") : Tr(" requests were")) << Tr(" not sent");
  }
  err << '\n';
  return StopSignals::ExitStatus(signal);
}

// The end of info, set and reboot: a stopped run says what became of the rest; a run over several
// converters sums up its failures. Gives the exit status.
int EndConverterRun(std::ostream& err, const std::string& command, const addp::BatchSummary& summary,
                    int signal, const Tally& tally, std::size_t count, bool rows) {
  if (summary.stopped) {
    return ReportStop(err, command, signal, tally.Finished(), count, Tr("converters"), summary.in_flight,
                      summary.unsent);
  }
  if (rows) {
    tally.Summarize(err, command, count, Tr("converters"));
  }
  return tally.Status();
}

// The discovery client for a run, on the --interface addresses, and the batch on it. The signals are
// caught from before the first request goes out, so that what was heard is never lost to one.
class BatchRun {
 public:
  BatchRun(const std::vector<std::string>& interfaces, std::string_view password, std::ostream& err)
      : scoped_(interfaces), context_(MakeContext(err)) {
    if (context_ != nullptr) {
      batch_.emplace(context_.get(), password);
    }
  }
  bool Ready() const { return batch_.has_value(); }
  AddpContext* context() const { return context_.get(); }
  addp::RequestBatch& batch() { return *batch_; }
  // A batch that carries `password`, for the requests after a run without one (apply's queries).
  void UsePassword(std::string_view password) {
    batch_.reset();
    batch_.emplace(context_.get(), password);
  }
  int Signal() const { return signals_.Received(); }
  addp::BatchSummary Run(const std::function<void(const addp::BatchResult&)>& done) {
    return batch_->Run(done, [this] { return signals_.Received() != 0; });
  }

 private:
  ScopedInterfaces scoped_;
  ContextPtr context_;
  StopSignals signals_;
  std::optional<addp::RequestBatch> batch_;
};

// The rows of info with several converters: a table keeps to what fits a line, JSON and CSV carry every
// detail of the single converter's record.
std::vector<Column> InfoListColumns(OutputFormat format) {
  if (format == OutputFormat::kTable) {
    return {
        {"mac", TrMark("MAC"), 17},   {"result", TrMark("RESULT"), 8},    {"ip", TrMark("IP ADDRESS"), 15},
        {"mask", TrMark("MASK"), 15}, {"gateway", TrMark("GATEWAY"), 15}, {"dhcp", TrMark("DHCP"), 4},
        {"name", TrMark("NAME"), 16}, {"model", TrMark("MODEL"), 16},     {"firmware", TrMark("FIRMWARE")}};
  }
  std::vector<Column> columns = {
      {"mac", TrMark("MAC")}, {"result", TrMark("RESULT")}, {"message", TrMark("MESSAGE")}};
  const std::vector<Column>& details = InfoColumns();
  columns.insert(columns.end(), details.begin() + 1, details.end());  // the MAC is there already
  return columns;
}

std::vector<Cell> InfoListRow(const addp::BatchResult& result, const RequestOutcome& outcome,
                              OutputFormat format) {
  std::vector<Cell> row = {Cell::Text(MacText(result.request.mac)), Cell::Text(outcome.result)};
  std::vector<Cell> details = InfoRow(result.device, format);
  if (result.result != 0) {
    for (Cell& cell : details) {
      cell = Cell::Null();
    }
  }
  if (format == OutputFormat::kTable) {
    constexpr std::size_t kShown[] = {1, 2, 3, 5, 6, 8, 9};  // ip, mask, gateway, dhcp, name, model, firmware
    for (std::size_t i : kShown) {
      row.push_back(details[i]);
    }
    return row;
  }
  row.push_back(Cell::Text(outcome.message));
  row.insert(row.end(), details.begin() + 1, details.end());
  return row;
}

// The result rows of set and reboot: the file's line when the converters came from one.
std::vector<Column> ResultColumns(bool with_line) {
  std::vector<Column> columns;
  if (with_line) {
    columns.push_back({"line", TrMark("LINE"), 5});
  }
  columns.insert(
      columns.end(),
      {{"mac", TrMark("MAC"), 17}, {"result", TrMark("RESULT"), 9}, {"message", TrMark("MESSAGE")}});
  return columns;
}

std::vector<Cell> ResultRow(const Target& target, bool with_line, const std::string& result,
                            const std::string& message) {
  std::vector<Cell> row;
  if (with_line) {
    row.push_back(Cell::Number(target.line));
  }
  row.insert(row.end(), {Cell::Text(MacText(target.mac)), Cell::Text(result), Cell::Text(message)});
  return row;
}

// --wait SECONDS of a search: above 0, at most an hour; the default when it is not given. nullopt after
// a usage error.
std::optional<double> SearchWaitSeconds(const ParsedArgs& parsed, std::ostream& err,
                                        const std::string& command) {
  std::optional<std::string> text = parsed.Value("--wait");
  if (!text) {
    return kDefaultWaitSeconds;
  }
  std::optional<double> seconds = ParseSeconds(*text, kMaxWaitSeconds);
  if (!seconds) {
    UsageError(err, command, Tr("--wait: seconds above 0, at most 3600, not ") + *text);
  }
  return seconds;
}

clock::Duration NominalSeconds(double seconds) {
  return std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(seconds));
}

// --- apply ---------------------------------------------------------------------------------------------

constexpr const char* kNotFoundText = TrMark("no converter with this MAC answered the search");
constexpr const char* kUnchangedText = TrMark("it reports these settings already");

// One result line per row of the file. JSON and CSV carry what the converter reported (current) beside
// what the row asks for (new); a table keeps a line short: a run streams with fixed widths, a dry run
// shows the two side by side, aligned.
std::vector<Column> ApplyResultColumns(OutputFormat format, bool dry_run) {
  if (format == OutputFormat::kTable && dry_run) {
    return {{"line", TrMark("LINE")},       {"mac", TrMark("MAC")}, {"result", TrMark("RESULT")},
            {"current", TrMark("CURRENT")}, {"new", TrMark("NEW")}, {"message", TrMark("MESSAGE")}};
  }
  if (format == OutputFormat::kTable) {
    return {{"line", TrMark("LINE"), 5},
            {"mac", TrMark("MAC"), 17},
            {"mode", TrMark("MODE"), 6},
            {"result", TrMark("RESULT"), 9},
            {"message", TrMark("MESSAGE")}};
  }
  return {{"line", TrMark("LINE")},     {"mac", TrMark("MAC")},         {"mode", TrMark("MODE")},
          {"result", TrMark("RESULT")}, {"message", TrMark("MESSAGE")}, {"current", TrMark("CURRENT")},
          {"new", TrMark("NEW")}};
}

std::vector<Cell> ApplyResultRow(const ApplyRow& row, const char* result, const std::string& message,
                                 Cell current, OutputFormat format, bool dry_run) {
  Cell line = Cell::Number(row.line);
  Cell mac = row.mac_read ? Cell::Text(MacText(row.mac)) : Cell::Null();
  Cell mode = row.invalid.empty() ? Cell::Text(row.dhcp ? "dhcp" : "static") : Cell::Null();
  Cell wanted = row.invalid.empty() ? Cell::Text(RowSettingsText(row)) : Cell::Null();
  if (format == OutputFormat::kTable && dry_run) {
    return {line, mac, Cell::Text(result), current, wanted, Cell::Text(message)};
  }
  if (format == OutputFormat::kTable) {
    return {line, mac, mode, Cell::Text(result), Cell::Text(message)};
  }
  return {line, mac, mode, Cell::Text(result), Cell::Text(message), current, wanted};
}

// apply's one search for the current settings of the file's converters (`wanted`): it ends as soon as
// each of them has answered and a second converter with one of their MACs has had kTwinWait to answer
// too, else at the wait. When the kernel dropped replies meanwhile (a receive buffer too small for a
// site's burst), the converters not heard are asked for one by one, as info asks, so that none is called
// not found for this computer's own loss; standard error says how many were asked. MACs that two
// converters answer with go to `twins`, with their addresses. nullopt when it ran to its end; otherwise
// the exit status (a signal, or a search that could not start), after a message.
std::optional<int> TakeConverterSettings(const std::set<Mac>& wanted, double wait_seconds, BatchRun& run,
                                         HeardSite& site, std::map<Mac, std::string>& twins,
                                         std::ostream& err) {
  std::set<Mac> missing = wanted;
  if (missing.empty()) {
    return std::nullopt;
  }
  auto stopped = [&] {
    const int signal = run.Signal();
    err << Tr("kt4ctl apply: stopped by ") << StopSignals::Name(signal)
        << Tr(" while the converters' settings were taken; nothing was sent\n");
    return StopSignals::ExitStatus(signal);
  };
  addp::SiteSearchOptions options;
  options.linger = addp::kTwinWait;
  const addp::SiteSearchSummary searched = addp::SearchSite(
      run.context(), NominalSeconds(wait_seconds),
      [&](const AddpDevice& device) {
        site.Add(device);
        Mac mac;
        std::memcpy(mac.data(), device.mac, mac.size());
        missing.erase(mac);
        return !missing.empty();
      },
      [&] { return run.Signal() != 0; }, options);
  if (!searched.searched) {
    err << Tr(
        "kt4ctl apply: the search for the converters' settings could not start (no socket could be "
        "opened)\n");
    return kExitNoReply;
  }
  if (searched.stopped) {
    return stopped();
  }
  for (const Mac& mac : site.SharedMacs()) {
    twins.emplace(mac, SharedMacAddresses(site, mac));
  }
  if (searched.dropped > 0 && !missing.empty()) {
    err << TrFill(
        "kt4ctl apply: this computer dropped %s replies to the search (its receive buffer was "
        "full); the %s converters of the file not heard are asked for one by one\n",
        {std::to_string(searched.dropped), std::to_string(missing.size())});
    std::size_t tag = 0;
    for (const Mac& mac : missing) {
      addp::BatchRequest query{addp::BatchOperation::kQuery, mac};
      query.check_twins = true;
      run.batch().Submit(tag++, query);
    }
    std::size_t answered = 0;
    const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
      if (result.result == 0) {
        site.Add(result.device);
        ++answered;
      } else if (result.result == addp::kTwoConverters) {
        twins[result.request.mac] = AddpFormatIpv4(result.twins[0]) + ", " + AddpFormatIpv4(result.twins[1]);
        ++answered;
      }
    });
    if (summary.stopped) {
      return stopped();
    }
    err << TrFill("kt4ctl apply: %s of the %s converters asked one by one answered\n",
                  {std::to_string(answered), std::to_string(missing.size())});
  }
  return std::nullopt;
}

}  // namespace

int Search(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {
      kInterfaceOption, {"--wait", true}, {"--expect", true}, kJsonOption, kCsvOption};
  const std::string command = "search";
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kSearchHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, Tr("unexpected argument ") + parsed->positional()[0]);
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  std::optional<double> wait_seconds = SearchWaitSeconds(*parsed, err, command);
  if (!wait_seconds) {
    return kExitUsage;
  }
  std::optional<long> expect;
  if (std::optional<std::string> text = parsed->Value("--expect")) {
    expect = ParseInteger(*text, 1, 1000000);
    if (!expect) {
      return UsageError(err, command, Tr("--expect: a number of converters, not ") + *text);
    }
  }
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!CheckInterfaces(interfaces, err, command)) {
    return kExitUsage;
  }

  ScopedInterfaces scoped(interfaces);
  ContextPtr context = MakeContext(err);
  if (context == nullptr) {
    return kExitNoReply;
  }
  // Caught from before the request goes out, so that what was heard is never lost to a signal.
  StopSignals signals;
  // Rows go out as the converters answer (a table for a terminal waits to be aligned), each flushed, so that
  // a program reading them, or a person who stops the search, has every row heard so far. The request
  // leaves on every interface at once, so a converter that hears it on several answers on each within
  // moments: its row waits for those replies, at most kInterfaceSettle, to name every interface. A reply
  // later than that gets no second row; standard error names it.
  const std::size_t interface_count = net::LocalIpv4Addresses().size();
  const bool table_waits = *format == OutputFormat::kTable && IsTerminal(out);
  const bool streaming = !table_waits;
  RowWriter writer(out, *format, SearchColumns(!table_waits));
  HeardSite site;
  std::vector<bool> printed;                                     // by place in the site
  std::deque<std::pair<std::size_t, clock::TimePoint>> waiting;  // rows not printed yet, first heard when
  auto print = [&](std::size_t index) {
    if (!printed[index]) {
      printed[index] = true;
      writer.Add(SearchRow(site.converters()[index]));
      out.flush();
    }
  };
  auto print_settled = [&](bool all) {
    while (!waiting.empty() && (all || clock::Now() - waiting.front().second >= kInterfaceSettle)) {
      print(waiting.front().first);
      waiting.pop_front();
    }
  };
  const addp::SiteSearchSummary summary = addp::SearchSite(
      context.get(), NominalSeconds(*wait_seconds),
      [&](const AddpDevice& device) {
        std::size_t index = 0;
        const HeardSite::Heard heard = site.Add(device, &index);
        const std::size_t answered_on = site.converters()[index].interfaces.size();
        if (heard == HeardSite::Heard::kNew) {
          printed.push_back(false);
          if (streaming) {
            waiting.emplace_back(index, clock::Now());
          }
        } else if (heard == HeardSite::Heard::kOnAnotherInterface && printed[index]) {
          err << "kt4ctl search: " << AddpFormatMac(device.mac) << Tr(" answered on ")
              << AddpFormatIpv4(device.local_address) << Tr(" too, after its row was printed\n");
        }
        if (streaming && heard != HeardSite::Heard::kAgain && answered_on >= interface_count) {
          print(index);  // nothing more to wait for
        }
        return !(expect && static_cast<long>(site.size()) >= *expect);
      },
      [&] {
        // Asked after every pass over the sockets, and at least every slice of the search.
        print_settled(false);
        return signals.Received() != 0;
      });
  if (!summary.searched) {
    err << Tr("kt4ctl: the search could not start (no socket could be opened)\n");
    return kExitNoReply;
  }
  print_settled(true);
  for (std::size_t i = 0; i < site.size(); ++i) {
    print(i);  // a table for a terminal: every row at the end
  }
  writer.Finish();
  std::set<std::string> macs;
  for (const HeardConverter& converter : site.converters()) {
    macs.insert(AddpFormatMac(converter.device.mac));
  }
  WriteMacCache(macs);
  FlagSharedAddresses(site, err);
  FlagSharedMacs(site, err);

  std::ostringstream waited;
  waited << *wait_seconds << " s";
  const std::string dropped = std::to_string(summary.dropped);
  if (summary.dropped > 0) {
    // The rows heard are out already; the loss is said, with its cure, and fails the search.
    err << TrFill(
               "kt4ctl search: this computer dropped %s replies (its receive buffer was full): converters "
               "that answered may be missing from the list\n",
               {dropped})
        << Tr("kt4ctl search: raise the limit of the receive buffer (sudo sysctl -w "
              "net.core.rmem_max=4194304, see the README), or search fewer converters at once (one "
              "network at a time with --interface)\n");
  }
  if (const int signal = signals.Received(); signal != 0) {
    err << Tr("kt4ctl search: stopped by ") << StopSignals::Name(signal) << "; " << site.size()
        << (site.size() == 1 ? Tr(" converter") : Tr(" converters")) << Tr(" had answered\n");
    return StopSignals::ExitStatus(signal);
  }
  if (expect && static_cast<long>(site.size()) < *expect) {
    const auto missing = static_cast<std::uint64_t>(*expect) - site.size();
    const std::string heard = std::to_string(site.size());
    const std::string expected = std::to_string(*expect);
    if (summary.dropped == 0) {
      err << TrFill("kt4ctl: %s of %s converters answered within %s\n", {heard, expected, waited.str()});
    } else if (summary.dropped >= missing) {
      err << TrFill(
          "kt4ctl: %s of %s converters were heard within %s; the other %s may have answered too: "
          "their replies may be among the %s this computer dropped\n",
          {heard, expected, waited.str(), std::to_string(missing), dropped});
    } else {
      err << TrFill(
          "kt4ctl: %s of %s converters were heard within %s; at least %s did not answer, and %s "
          "more may have answered: this computer dropped %s replies\n",
          {heard, expected, waited.str(), std::to_string(missing - summary.dropped), dropped, dropped});
    }
    return kExitNoReply;
  }
  if (site.size() == 0 && summary.dropped == 0) {
    ExplainSilence(err, Tr("no converter answered within ") + waited.str());
    return kExitNoReply;
  }
  return summary.dropped > 0 ? kExitNoReply : kExitOk;
}

int Info(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kJsonOption, kCsvOption};
  const ConverterCommand command{"info", kInfoHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const std::vector<Target>& targets = invocation->targets;
  const OutputFormat format = invocation->format;
  const bool rows = targets.size() > 1;
  BatchRun run(invocation->interfaces, "", err);
  if (!run.Ready()) {
    return kExitNoReply;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    addp::BatchRequest query{addp::BatchOperation::kQuery, targets[i].mac};
    query.check_twins = true;
    run.batch().Submit(i, query);
  }
  RowWriter writer(out, format, InfoListColumns(format));
  Tally tally;
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const RequestOutcome outcome = JudgeResult(result);
    tally.Add(outcome.result, outcome.status, result.replies_lost);
    if (rows) {
      writer.Add(InfoListRow(result, outcome, format));
      out.flush();
    } else if (outcome.status == kExitOk) {
      WriteRecord(out, format, InfoColumns(), InfoRow(result.device, format));
    } else if (outcome.status == kExitNoReply) {
      ExplainSilence(err, MacText(result.request.mac) + Tr(" did not answer within 7.5 s"));
    } else {
      ReportFailure(outcome, result.request.mac, err);
    }
  });
  if (rows) {
    writer.Finish();
  }
  return EndConverterRun(err, command.name, summary, run.Signal(), tally, targets.size(), rows);
}

int Set(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption,    kPasswordFileOption, kForceOption,
                                       {"--dhcp", false},   {"--ip", true},      {"--mask", true},
                                       {"--gateway", true}, kJsonOption,         kCsvOption};
  const ConverterCommand command{"set", kSetHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const ParsedArgs& parsed = invocation->parsed;
  const std::vector<Target>& targets = invocation->targets;
  const bool dhcp = parsed.Has("--dhcp");
  const bool any_address = parsed.Has("--ip") || parsed.Has("--mask") || parsed.Has("--gateway");
  if (dhcp == any_address) {
    return UsageError(err, command.name, Tr("give either --dhcp or --ip and --mask (and --gateway)"));
  }
  if (!dhcp && targets.size() > 1) {
    return UsageError(err, command.name,
                      Tr("a static address is for one converter; several MAC addresses take --dhcp only "
                         "(kt4ctl apply gives each converter its own address)"));
  }
  std::uint32_t addresses[3] = {0, 0, 0};
  const std::array<const char*, 3> names = {"--ip", "--mask", "--gateway"};
  for (std::size_t i = 0; i < 3 && !dhcp; ++i) {
    std::optional<std::string> text = parsed.Value(names[i]);
    if (!text) {
      if (i == 2) {
        continue;
      }
      return UsageError(err, command.name, std::string(names[i]) + Tr(" is needed for a static address"));
    }
    std::optional<std::uint32_t> address = ParseIpv4Address(*text);
    if (!address) {
      return UsageError(err, command.name,
                        std::string(names[i]) + Tr(": not an IPv4 address: ") + QuotedValue(*text));
    }
    addresses[i] = *address;
  }
  if (!dhcp) {
    const std::vector<std::string> issues =
        DescribeAddressIssues(net::CheckStaticAddress(addresses[0], addresses[1], addresses[2]), addresses[0],
                              addresses[1], addresses[2], names);
    if (!ConfirmAddresses(issues, parsed.Has("--force"), "", err, command.name)) {
      return kExitUsage;
    }
  }
  std::optional<std::string> password = WirePassword(parsed, err, command.name, &status);
  if (!password) {
    return status;
  }
  const bool rows = targets.size() > 1 || parsed.Has("--json") || parsed.Has("--csv");
  const std::string what_was_set =
      (dhcp ? std::string("DHCP")
            : Tr("static ") + AddpFormatIpv4(addresses[0]) + Tr(" mask ") + AddpFormatIpv4(addresses[1]) +
                  Tr(" gateway ") + AddpFormatIpv4(addresses[2])) +
      Tr(" set; it takes effect when the converter restarts");
  RowWriter writer(out, invocation->format, ResultColumns(false));
  Tally tally;
  addp::BatchSummary summary;
  int signal = 0;
  {
    BatchRun run(invocation->interfaces, *password, err);
    std::fill(password->begin(), password->end(), '\0');
    if (!run.Ready()) {
      return kExitNoReply;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      addp::BatchRequest request{dhcp ? addp::BatchOperation::kSetDhcp : addp::BatchOperation::kSetNetwork,
                                 targets[i].mac};
      request.ip = addresses[0];
      request.netmask = addresses[1];
      request.gateway = addresses[2];
      request.dhcp = 1;
      request.check_twins = true;
      run.batch().Submit(i, request);
    }
    summary = run.Run([&](const addp::BatchResult& result) {
      const Target& target = targets[result.tag];
      const RequestOutcome outcome = JudgeResult(result);
      tally.Add(outcome.result, outcome.status, result.replies_lost);
      if (rows) {
        writer.Add(ResultRow(target, false, outcome.result,
                             outcome.status == kExitOk ? what_was_set : outcome.message));
        out.flush();
      } else if (outcome.status == kExitOk) {
        out << MacText(target.mac) << ": " << what_was_set << '\n' << std::flush;
      } else {
        ReportFailure(outcome, target.mac, err);
      }
    });
    signal = run.Signal();
  }
  if (rows) {
    writer.Finish();
  }
  return EndConverterRun(err, command.name, summary, signal, tally, targets.size(), rows);
}

int Reboot(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption, kPasswordFileOption, {"--wait", false},
                                       {"--file", true}, kJsonOption,         kCsvOption};
  const ConverterCommand command{"reboot", kRebootHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const ParsedArgs& parsed = invocation->parsed;
  const std::vector<Target>& targets = invocation->targets;
  const bool wait = parsed.Has("--wait");
  const bool with_line = invocation->from_file;
  const bool rows = targets.size() > 1 || with_line || parsed.Has("--json") || parsed.Has("--csv");
  std::optional<std::string> password = WirePassword(parsed, err, command.name, &status);
  if (!password) {
    return status;
  }
  RowWriter writer(out, invocation->format, ResultColumns(with_line));
  Tally tally;
  // One result per converter: a row, or the lines of the single converter's text.
  auto report = [&](const Target& target, const RequestOutcome& outcome, bool replies_lost) {
    tally.Add(outcome.result, outcome.status, replies_lost);
    if (rows) {
      writer.Add(ResultRow(target, with_line, outcome.result, outcome.message));
      out.flush();
    } else if (outcome.result == "not-back") {
      err << "kt4ctl: " << MacText(target.mac) << ": " << outcome.message << '\n';
    } else if (outcome.status != kExitOk) {
      ReportFailure(outcome, target.mac, err);
    } else if (wait) {
      out << MacText(target.mac) << Tr(": answering again\n") << std::flush;
    }
  };

  BatchRun run(invocation->interfaces, *password, err);
  std::fill(password->begin(), password->end(), '\0');
  if (!run.Ready()) {
    return kExitNoReply;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    addp::BatchRequest reboot{addp::BatchOperation::kReboot, targets[i].mac};
    reboot.check_twins = true;
    run.batch().Submit(i, reboot);
  }
  std::vector<std::size_t> restarting;  // accepted, to be followed
  addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const Target& target = targets[result.tag];
    RequestOutcome outcome = JudgeResult(result);
    if (outcome.status != kExitOk) {
      report(target, outcome, result.replies_lost);
      return;
    }
    if (!rows) {
      out << MacText(target.mac) << Tr(": restarting\n") << std::flush;
    }
    if (wait) {
      restarting.push_back(result.tag);
    } else {
      outcome.message = Tr("restarting");
      report(target, outcome, false);
    }
  });

  // Followed as the restart dialog follows one (addp::RestartFollow). The queries go out on sockets of
  // their own, opened after every reboot request has ended, so that no reply from before a restart can
  // be taken for one after it.
  std::vector<bool> followed(targets.size(), false);
  if (!summary.stopped && !restarting.empty()) {
    addp::RestartFollow restart(run.batch());
    for (std::size_t tag : restarting) {
      restart.Follow(tag, targets[tag].mac);
    }
    summary = run.Run([&](const addp::BatchResult& result) {
      const Target& target = targets[result.tag];
      switch (restart.Take(result)) {
        case addp::FollowStep::kBack:
          followed[result.tag] = true;
          report(target, {kExitOk, "done", Tr("answering again")}, false);
          break;
        case addp::FollowStep::kPolling:
          break;
        case addp::FollowStep::kNotBack:
          followed[result.tag] = true;
          report(target,
                 {kExitNoReply, "not-back",
                  Tr("did not answer again after ") + std::to_string(restart.Queries(result.tag)) +
                      Tr(" queries")},
                 result.replies_lost);
          break;
      }
    });
    if (summary.stopped) {
      // Their restart was heard: that much is said, though the signal came before they were back.
      for (std::size_t tag : restarting) {
        if (!followed[tag] && rows) {
          report(targets[tag], {kExitOk, "done", Tr("restarting (not followed: stopped)")}, false);
        }
      }
    }
  }
  writer.Finish();
  return EndConverterRun(err, command.name, summary, run.Signal(), tally, targets.size(), rows);
}

int Apply(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {kInterfaceOption,    kPasswordFileOption, kForceOption,
                                       kJsonOption,         kCsvOption,          {"--dry-run", false},
                                       {"--resend", false}, {"--wait", true}};
  const std::string command = "apply";
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kApplyHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (parsed->positional().size() != 1) {
    return UsageError(err, command, Tr("give one CSV file"));
  }
  const bool dry_run = parsed->Has("--dry-run");
  const bool resend = parsed->Has("--resend");
  if (dry_run && resend) {
    return UsageError(err, command,
                      Tr("--dry-run shows what differs, and --resend sends every row: give one"));
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  std::optional<double> wait_seconds = SearchWaitSeconds(*parsed, err, command);
  std::vector<std::string> interfaces = parsed->Values("--interface");
  if (!format || !wait_seconds || !CheckInterfaces(interfaces, err, command)) {
    return kExitUsage;
  }
  const std::string& path = parsed->positional()[0];
  std::optional<std::string> bytes = ReadListFile(path, command, err, &status);
  if (!bytes) {
    return status;
  }
  ApplyFile file = ParseApplyText(*bytes);
  if (!file.problem.empty()) {
    err << Tr("kt4ctl apply: ") << path << ' ' << file.problem << '\n';
    return kExitUsage;
  }
  std::vector<ApplyRow>& rows = file.rows;
  if (rows.empty()) {
    err << Tr("kt4ctl apply: ") << path << Tr(" holds no rows\n");
    return kExitUsage;
  }

  // The whole file first: a list with a mistake in it is not applied in part.
  std::vector<bool> repeated(rows.size());  // valid but for naming a MAC that an earlier row names
  {
    std::vector<bool> valid(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      valid[i] = rows[i].invalid.empty();
    }
    MarkRepeatedMacs(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      repeated[i] = valid[i] && !rows[i].invalid.empty();
    }
  }
  const bool force = parsed->Has("--force");
  std::vector<std::string> invalid(rows.size());  // why each row cannot be applied; empty when it can
  std::vector<bool> told(rows.size());            // its reason is on standard error already
  auto where = [&](const ApplyRow& row) { return path + Tr(" line ") + std::to_string(row.line) + ": "; };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ApplyRow& row = rows[i];
    if (!row.invalid.empty()) {
      invalid[i] = row.invalid;
    } else if (const std::vector<std::string> issues = DescribeIssues(row);
               !ConfirmAddresses(issues, force, where(row), err, command)) {
      for (const std::string& issue : issues) {
        invalid[i] += (invalid[i].empty() ? "" : "; ") + issue;
      }
      told[i] = true;
    }
    // A repeated MAC waits for the search: its reason says whether two converters answer with it.
    if (!invalid[i].empty() && !told[i] && !repeated[i]) {
      err << Tr("kt4ctl apply: ") << where(row) << invalid[i] << '\n';
      told[i] = true;
    }
  }
  auto count_invalid = [&] {
    return static_cast<std::size_t>(
        std::count_if(invalid.begin(), invalid.end(), [](const std::string& why) { return !why.empty(); }));
  };

  // The converters' settings as they report them, unless every row is to be sent anyway; with a file
  // that is to be refused, only to tell whether two converters answer with a MAC that it names twice.
  // Signals are caught from the search on: nothing heard is lost to one.
  const bool any_repeated = std::find(repeated.begin(), repeated.end(), true) != repeated.end();
  std::optional<BatchRun> run;
  auto start_run = [&] {
    run.emplace(interfaces, "", err);
    return run->Ready();
  };
  HeardSite site;
  std::map<Mac, std::string> twins;  // MACs that two converters answer with, and their addresses
  if (!resend && (dry_run || count_invalid() == 0 || any_repeated)) {
    if (!start_run()) {
      return kExitNoReply;
    }
    std::set<Mac> wanted;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (invalid[i].empty() || repeated[i]) {
        wanted.insert(rows[i].mac);
      }
    }
    std::optional<int> stopped = TakeConverterSettings(wanted, *wait_seconds, *run, site, twins, err);
    if (stopped) {
      return *stopped;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto twin = rows[i].mac_read ? twins.find(rows[i].mac) : twins.end();
      if (twin == twins.end()) {
        continue;
      }
      if (invalid[i].empty()) {
        invalid[i] =
            TrFill("two converters answer with this MAC: a request would reach both (%s)", {twin->second});
      } else if (repeated[i]) {
        invalid[i] += TrFill("; two converters answer with this MAC (%s)", {twin->second});
      }
    }
  }
  const std::size_t invalid_count = count_invalid();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!invalid[i].empty() && !told[i]) {
      err << Tr("kt4ctl apply: ") << where(rows[i]) << invalid[i] << '\n';
    }
  }
  if (invalid_count > 0) {
    if (!force && std::any_of(rows.begin(), rows.end(), [](const ApplyRow& row) {
          return row.invalid.empty() && !row.issues.empty();
        })) {
      err << Tr("kt4ctl apply: --force sends addresses that break these rules anyway\n");
    }
    err << Tr("kt4ctl apply: ") << invalid_count << Tr(" of ") << rows.size()
        << (rows.size() == 1 ? Tr(" row") : Tr(" rows")) << (invalid_count == 1 ? Tr(" is") : Tr(" are"))
        << Tr(" invalid; nothing ") << (dry_run ? Tr("would be") : Tr("was")) << Tr(" sent\n");
  }

  RowWriter writer(out, *format, ApplyResultColumns(*format, dry_run));
  auto write = [&](const ApplyRow& row, const char* result, const std::string& message, Cell current) {
    writer.Add(ApplyResultRow(row, result, message, std::move(current), *format, dry_run));
    out.flush();
  };
  if (invalid_count > 0 && !dry_run) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!invalid[i].empty()) {
        write(rows[i], "invalid", invalid[i], Cell::Null());
      }
    }
    writer.Finish();
    return kExitUsage;
  }
  std::vector<std::size_t> to_send;
  if (resend) {
    if (!start_run()) {
      return kExitNoReply;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      to_send.push_back(i);
    }
  }

  if (dry_run) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ApplyRow& row = rows[i];
      const HeardConverter* converter = invalid[i].empty() ? site.Find(row.mac) : nullptr;
      if (!invalid[i].empty()) {
        write(row, "invalid", invalid[i], Cell::Null());
      } else if (converter == nullptr) {
        write(row, "not found", Tr(kNotFoundText), Cell::Null());
      } else {
        ++found;
        const std::vector<std::string> differing = DifferingSettings(row, converter->device);
        std::string message = differing.empty() ? Tr(kUnchangedText) : Tr("differs: ");
        for (std::size_t d = 0; d < differing.size(); ++d) {
          message += (d == 0 ? "" : ", ") + differing[d];
        }
        write(row, differing.empty() ? "unchanged" : "change", message,
              Cell::Text(ReportedSettingsText(converter->device)));
      }
    }
    writer.Finish();
    if (found == 0 && invalid_count < rows.size()) {
      ExplainSilence(err, Tr("no converter of ") + path + Tr(" answered the search"));
    }
    return invalid_count > 0 ? kExitUsage : kExitOk;
  }

  // The rows that need no request are settled before the password is asked for; when none needs one,
  // no password is needed at all.
  std::vector<Cell> current(rows.size(), Cell::Null());
  std::vector<std::pair<std::size_t, const char*>> settled;  // row and result: unchanged or not found
  for (std::size_t i = 0; i < rows.size() && !resend; ++i) {
    const HeardConverter* converter = site.Find(rows[i].mac);
    if (converter == nullptr) {
      settled.emplace_back(i, "not found");
      continue;
    }
    current[i] = Cell::Text(ReportedSettingsText(converter->device));
    if (DifferingSettings(rows[i], converter->device).empty()) {
      settled.emplace_back(i, "unchanged");
    } else {
      to_send.push_back(i);
    }
  }
  if (!to_send.empty()) {
    std::optional<std::string> password = WirePassword(*parsed, err, command, &status);
    if (!password) {
      return status;
    }
    run->UsePassword(*password);
    std::fill(password->begin(), password->end(), '\0');
  }
  Tally tally;
  for (const auto& [i, result] : settled) {
    const bool found = std::string_view(result) == "unchanged";
    tally.Add(result, found ? kExitOk : kExitNoReply);
    write(rows[i], result, Tr(found ? kUnchangedText : kNotFoundText), current[i]);
  }
  for (std::size_t i : to_send) {
    const ApplyRow& row = rows[i];
    addp::BatchRequest request{row.dhcp ? addp::BatchOperation::kSetDhcp : addp::BatchOperation::kSetNetwork,
                               row.mac};
    request.ip = row.ip;
    request.netmask = row.mask;
    request.gateway = row.gateway;
    request.dhcp = 1;
    // Without the search nothing has told two converters with one MAC apart yet: the request's answers
    // do, and say that it reached both.
    request.check_twins = resend;
    run->batch().Submit(i, request);
  }
  const addp::BatchSummary summary = run->Run([&](const addp::BatchResult& result) {
    const ApplyRow& row = rows[result.tag];
    RequestOutcome outcome = JudgeResult(result);
    if (outcome.status == kExitOk && !row.dhcp) {
      outcome.message = AddpFormatIpv4(row.ip) + Tr(" mask ") + AddpFormatIpv4(row.mask) + Tr(" gateway ") +
                        AddpFormatIpv4(row.gateway);
    }
    tally.Add(outcome.result, outcome.status, result.replies_lost);
    write(row, outcome.result.c_str(), outcome.message, current[result.tag]);
  });
  writer.Finish();
  if (summary.stopped) {
    return ReportStop(err, command, run->Signal(), tally.Finished(), rows.size(), Tr("rows"),
                      summary.in_flight, summary.unsent);
  }
  tally.Summarize(err, command, rows.size(), Tr("rows"));
  return tally.Status();
}

}  // namespace kt4::cli
