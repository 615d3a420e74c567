// The journal's records: what a write to a converter replaced and what it sent, and how it ended, as the
// lines of changes.jsonl hold them. Plain values and pure functions; journal/journal.h writes and reads
// the file, journal/undo.h decides what putting a change back means.
//
// A line is one JSON object, valid UTF-8, ended by a line feed. A change is two lines with the same id:
//   {"id":..,"time":..,"program":..,"road":..,"mac":..,"port":..,"before":..,"after":..}   its entry,
//   written before anything is sent;
//   {"id":..,"result":..}   its outcome, once it is known.
// Settings on the network road have the keys mode, ip, mask, gateway; on the USB road ip, submask,
// gateway, dhcp, speed, profile. Every key is always written; a value not known or not sent is null. No
// record has a place for a password, and a reader drops members it does not know.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/net/address.h"

namespace kt4::journal {

// The longest line a reader takes; a writer refuses an entry whose line would be longer.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class Program { kKt4ctl, kWindow };  // "kt4ctl", "KT4Config"
enum class Road { kNetwork, kUsb };       // "network", "usb"

// ---- Settings ---------------------------------------------------------------------------------------------

// The network road's modes, as kt4ctl names them.
inline constexpr char kModeDhcp[] = "dhcp";
inline constexpr char kModeStatic[] = "static";

// A converter's IP settings on the network road: as a discovery reply reported them (before), or as a
// request sends them (after: a DHCP request sends no address, so its addresses are null). Addresses are
// dotted decimal.
struct NetworkSettings {
  std::optional<std::string> mode;  // kModeDhcp or kModeStatic
  std::optional<std::string> ip, mask, gateway;
  bool operator==(const NetworkSettings&) const = default;
};

// The settings of a reply: each value only where the reply carries it.
NetworkSettings ReportedSettings(std::optional<bool> dhcp, std::optional<net::Ipv4> ip,
                                 std::optional<net::Ipv4> mask, std::optional<net::Ipv4> gateway);
// What a static configuration request sends (a gateway of 0.0.0.0: none), and what a DHCP request sends.
NetworkSettings StaticRequest(net::Ipv4 ip, net::Ipv4 mask, net::Ipv4 gateway);
NetworkSettings DhcpRequest();

// The request that puts recorded settings back: DHCP, or a static address with its mask and gateway.
struct NetworkRequest {
  bool dhcp = false;
  net::Ipv4 ip = 0, mask = 0, gateway = 0;  // static only
  bool operator==(const NetworkRequest&) const = default;
};
// Nullopt when the settings lack a value the request needs: the mode, and for a static one the address,
// mask and gateway.
std::optional<NetworkRequest> RequestFor(const NetworkSettings& settings);

// The USB road's six settings by key, in the order of usb::kSettings (and of kt4ctl usb show).
inline constexpr std::array<const char*, 6> kUsbKeys = {"ip",   "submask", "gateway",
                                                        "dhcp", "speed",   "profile"};
enum UsbKey { kUsbIp, kUsbSubmask, kUsbGateway, kUsbDhcp, kUsbSpeed, kUsbProfile };
// The DHCP value with which the addresses are in force (the USB dialog's list entry, as the others are).
inline constexpr char kUsbDhcpOff[] = "Off";

// The six settings as the USB dialog shows them (its address texts and list entries, UTF-8): as a read
// found them (before; a value the read did not give is null), or as a write sends them (after; the
// addresses are null when DHCP is on, since the write then sends none).
struct UsbSettings {
  std::array<std::optional<std::string>, 6> values;  // by UsbKey
  bool operator==(const UsbSettings&) const = default;
};

// ---- Entries and outcomes ---------------------------------------------------------------------------------

// A change on the network road: the converter is named by its MAC address, "00:40:9d:01:02:03".
struct NetworkWrite {
  std::string mac;
  std::optional<NetworkSettings> before;  // null: the query for this write got no answer
  NetworkSettings after;
  bool operator==(const NetworkWrite&) const = default;
};

// A change on the USB road, through the adapter at `port` (its device path).
struct UsbWrite {
  std::string port;
  std::optional<std::string> mac;  // where the console gave it
  std::optional<UsbSettings> before;
  UsbSettings after;
  bool operator==(const UsbWrite&) const = default;
};

struct Entry {
  std::string id;                   // given by Journal::BeginRun
  std::chrono::sys_seconds time{};  // UTC; given by Journal::BeginRun
  Program program = Program::kKt4ctl;
  std::variant<NetworkWrite, UsbWrite> write;

  Road road() const { return write.index() == 0 ? Road::kNetwork : Road::kUsb; }
  bool operator==(const Entry&) const = default;
};

// Entries as callers make them; id and time are left to Journal::BeginRun.
Entry NetworkEntry(Program program, std::span<const std::uint8_t, 6> mac,
                   std::optional<NetworkSettings> before, NetworkSettings after);
Entry UsbEntry(Program program, std::string port, std::optional<std::string> mac,
               std::optional<UsbSettings> before, UsbSettings after);

// "00:40:9d:01:02:03".
std::string MacText(std::span<const std::uint8_t, 6> mac);

// How a network change ended, in kt4ctl's words: "done", "refused", "no-reply".
enum class NetworkResult { kDone, kRefused, kNoReply };
// What a USB write did to one setting: "written", "refused", "unconfirmed" (the link failed while it was
// written or answered: the converter may hold it), "not sent".
enum class SettingResult { kWritten, kRefused, kUnconfirmed, kNotSent };
struct UsbResult {
  std::array<std::optional<SettingResult>, 6> settings;  // by UsbKey; null: not part of the write
  bool operator==(const UsbResult&) const = default;
};
using Outcome = std::variant<NetworkResult, UsbResult>;

// ---- Lines ------------------------------------------------------------------------------------------------

// True when `id` can name a change: 1 to 64 characters of letters, digits and ". _ : -".
bool IsValidId(std::string_view id);
// An entry that its line would carry as it is: a valid id, a MAC address in MacText's form, a port that is
// not empty (USB), network settings whose mode and addresses read back as such. What the USB road shows
// is any text; bytes that are not UTF-8 are written as U+FFFD.
bool IsRecordable(const Entry& entry);

// The entry's line and an outcome's line, each ended by a line feed.
std::string EncodeEntry(const Entry& entry);
std::string EncodeOutcome(std::string_view id, const Outcome& outcome);

struct OutcomeLine {
  std::string id;
  Outcome outcome;
  bool operator==(const OutcomeLine&) const = default;
};

// Why a line was not taken.
enum class LineFault {
  kNotUtf8,     // bytes that are not well-formed UTF-8
  kNotJson,     // not one JSON object
  kNotARecord,  // an object that is neither an entry nor an outcome (a key missing, a value of the wrong
                // kind, a MAC, time, mode or address that does not read)
};

// One line without its line end. An entry's MAC is kept in MacText's form whatever case and separator the
// line has; members the reader does not know are left out. An entry it gives passes IsRecordable, and
// whatever it gives, encoded again and parsed again, gives the same.
using ParsedLine = std::variant<LineFault, Entry, OutcomeLine>;
ParsedLine ParseLine(std::string_view line);

// "2026-12-16T10:15:30Z", and back (nullopt for anything else, a day that does not exist included).
std::string FormatTime(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseTime(std::string_view text);

// ---- Changes ----------------------------------------------------------------------------------------------

// An entry with its outcome joined: the row of a history.
struct Change {
  Entry entry;
  std::optional<Outcome> outcome;  // null: the program ended before it knew ("unknown")
  bool operator==(const Change&) const = default;
};

// One JSON object with exactly the keys id, time, program, road, mac, port, before, after, result, in
// this order, without a line end: kt4ctl history --json prints one a line, a stable interface. mac is null
// for a USB change whose console did not give it, port null on the network road; result is "done",
// "refused" or "no-reply" on the network road, an object with the six keys on the USB road (each "written",
// "refused", "unconfirmed", "not sent" or null when not part of the write), and "unknown" without an outcome.
std::string ChangeJson(const Change& change);

// The words of the records, as the lines and ChangeJson write them.
const char* ProgramName(Program program);
const char* RoadName(Road road);
const char* ResultName(NetworkResult result);
const char* ResultName(SettingResult result);

}  // namespace kt4::journal
