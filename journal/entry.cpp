/*
 * Turns journal records into single lines of JSON and reads such lines back. A write attempt
 * becomes an entry line through EncodeEntry and its result a separate line through EncodeOutcome;
 * the shared id is what ties the two together, and ChangeJson joins both into one object.
 * ParseLine sends a line with a "result" member to ReadOutcome and other objects to ReadEntry,
 * which reject the whole line when one member is wrong. IsRecordable applies matching rules to an
 * entry in memory. Key and name tables serve both directions, so writer and reader agree through
 * their order.
 */
#include "journal/entry.h"

#include <cstdio>

#include "journal/json.h"

namespace kt4::journal {

namespace {

using json::Value;

// The order must match the arrays NetworkValues returns, because keys and values are paired by
// index alone.
constexpr std::array<const char*, 4> kNetworkKeys = {"mode", "ip", "mask", "gateway"};
// In this and the next three tables a word's position is the number of its enumerator: the name
// functions index by it and the readers cast the found index back. Reordering a table without its
// enum would silently change what existing lines mean.
constexpr std::array<const char*, 2> kProgramNames = {"kt4ctl", "KT4Config"};
constexpr std::array<const char*, 2> kRoadNames = {"network", "usb"};
constexpr std::array<const char*, 3> kNetworkResultNames = {"done", "refused", "no-reply"};
constexpr std::array<const char*, 4> kSettingResultNames = {"written", "refused", "unconfirmed", "not sent"};
constexpr char kUnknown[] = "unknown";

// The earliest and latest times a line can carry: years 0000 to 9999, four digits each.
constexpr std::chrono::sys_days kFirstDay{std::chrono::year{0} / 1 / 1};
constexpr std::chrono::sys_days kLastDay{std::chrono::year{9999} / 12 / 31};

// The array points into the caller's settings, which must outlive it. This overload serves
// writing; the non-const one below hands out the fields as slots for ReadNetworkSettings to fill.
std::array<const std::optional<std::string>*, 4> NetworkValues(const NetworkSettings& settings) {
  return {&settings.mode, &settings.ip, &settings.mask, &settings.gateway};
}
std::array<std::optional<std::string>*, 4> NetworkValues(NetworkSettings& settings) {
  return {&settings.mode, &settings.ip, &settings.mask, &settings.gateway};
}

// ---- Writing ----

void AppendKey(std::string& out, const char* key) {
  json::AppendString(out, key);
  out += ':';
}

// An absent value becomes null and stays distinct from an empty string, which is written as "".
// TextMember reads both back the same way.
void AppendText(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::AppendString(out, *text);
  } else {
    out += "null";
  }
}

// Both arrays share N, so a key list and a value list of different lengths do not compile. A DHCP
// request comes out as {"mode":"dhcp","ip":null,"mask":null,"gateway":null}: absent values keep
// their key, which the reader requires.
template <std::size_t N>
void AppendObject(std::string& out, const std::array<const char*, N>& keys,
                  const std::array<const std::optional<std::string>*, N>& values) {
  out += '{';
  for (std::size_t i = 0; i < N; ++i) {
    out += i == 0 ? "" : ",";
    AppendKey(out, keys[i]);
    AppendText(out, *values[i]);
  }
  out += '}';
}

void AppendSettings(std::string& out, const NetworkSettings& settings) {
  AppendObject(out, kNetworkKeys, NetworkValues(settings));
}

void AppendSettings(std::string& out, const UsbSettings& settings) {
  std::array<const std::optional<std::string>*, 6> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = &settings.values[i];
  }
  AppendObject(out, kUsbKeys, values);
}

// Used for "before", which may be unknown as a whole and is then null instead of an object full of
// nulls. "after" is a plain settings value and goes to the overloads above.
template <typename Settings>
void AppendSettings(std::string& out, const std::optional<Settings>& settings) {
  if (settings) {
    AppendSettings(out, *settings);
  } else {
    out += "null";
  }
}

void AppendResult(std::string& out, const Outcome& outcome) {
  // A network outcome is one word for the whole write, a USB outcome an object with a word per
  // setting. ReadResult relies on this difference in JSON kind to tell them apart.
  if (const auto* network = std::get_if<NetworkResult>(&outcome)) {
    json::AppendString(out, ResultName(*network));
    return;
  }
  const auto& usb = std::get<UsbResult>(outcome);
  // The words own the strings that the pointers in values refer to, so they must live until
  // AppendObject returns. A setting without a result leaves its word empty and is written as null.
  std::array<std::optional<std::string>, 6> words;
  std::array<const std::optional<std::string>*, 6> values{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (usb.settings[i]) {
      words[i] = ResultName(*usb.settings[i]);
    }
    values[i] = &words[i];
  }
  AppendObject(out, kUsbKeys, values);
}

// The members every entry line and every history row share, in their order, up to "after".
void AppendEntryMembers(std::string& out, const Entry& entry) {
  AppendKey(out, "id");
  json::AppendString(out, entry.id);
  out += ',';
  AppendKey(out, "time");
  json::AppendString(out, FormatTime(entry.time));
  out += ',';
  AppendKey(out, "program");
  json::AppendString(out, ProgramName(entry.program));
  out += ',';
  AppendKey(out, "road");
  json::AppendString(out, RoadName(entry.road()));
  out += ',';
  // Both branches write the same four keys in the same order; only the values differ. A network
  // write has a mac and a null port, a USB write has a port and possibly a null mac, and ReadEntry
  // insists on exactly that.
  if (const auto* network = std::get_if<NetworkWrite>(&entry.write)) {
    AppendKey(out, "mac");
    json::AppendString(out, network->mac);
    out += ',';
    AppendKey(out, "port");
    out += "null,";
    AppendKey(out, "before");
    AppendSettings(out, network->before);
    out += ',';
    AppendKey(out, "after");
    AppendSettings(out, network->after);
  } else {
    const auto& usb = std::get<UsbWrite>(entry.write);
    AppendKey(out, "mac");
    AppendText(out, usb.mac);
    out += ',';
    AppendKey(out, "port");
    json::AppendString(out, usb.port);
    out += ',';
    AppendKey(out, "before");
    AppendSettings(out, usb.before);
    out += ',';
    AppendKey(out, "after");
    AppendSettings(out, usb.after);
  }
}

// ---- Reading ----

template <std::size_t N>
std::optional<std::size_t> IndexOf(const std::array<const char*, N>& names, std::string_view word) {
  // The comparison is exact, including case. For "no-reply" in kNetworkResultNames the result is
  // 2, which the caller casts to the enum.
  for (std::size_t i = 0; i < N; ++i) {
    if (word == names[i]) {
      return i;
    }
  }
  return std::nullopt;
}

// A member that must be a string.
const std::string* StringMember(const Value& object, std::string_view key) {
  const Value* value = object.Find(key);
  return value != nullptr && value->kind == Value::Kind::kString ? &value->text : nullptr;
}

// A member that must be a string or null; false when it is missing or of another kind.
bool TextMember(const Value& object, std::string_view key, std::optional<std::string>* text) {
  const Value* value = object.Find(key);
  if (value == nullptr) {
    return false;
  }
  if (value->kind == Value::Kind::kNull) {
    text->reset();
    return true;
  }
  if (value->kind != Value::Kind::kString) {
    return false;
  }
  *text = value->text;
  return true;
}

// An absent address passes; only text that is present has to parse.
bool IsAddressText(const std::optional<std::string>& text) {
  return !text || net::ParseIpv4(*text).has_value();
}

// A missing mode is accepted here because reported settings may lack it. RequestFor, which needs a
// mode to act on, tests for it separately.
bool IsValidNetworkSettings(const NetworkSettings& settings) {
  return (!settings.mode || *settings.mode == kModeDhcp || *settings.mode == kModeStatic) &&
         IsAddressText(settings.ip) && IsAddressText(settings.mask) && IsAddressText(settings.gateway);
}

std::optional<NetworkSettings> ReadNetworkSettings(const Value& value) {
  if (value.kind != Value::Kind::kObject) {
    return std::nullopt;
  }
  NetworkSettings settings;
  const auto values = NetworkValues(settings);
  for (std::size_t i = 0; i < kNetworkKeys.size(); ++i) {
    if (!TextMember(value, kNetworkKeys[i], values[i])) {
      return std::nullopt;
    }
  }
  // One unknown mode or malformed address rejects the settings as a whole, so no caller sees them
  // half filled.
  if (!IsValidNetworkSettings(settings)) {
    return std::nullopt;
  }
  return settings;
}

// Only the presence and kind of the six members are checked. Unlike network settings, their text
// is taken as it stands.
std::optional<UsbSettings> ReadUsbSettings(const Value& value) {
  if (value.kind != Value::Kind::kObject) {
    return std::nullopt;
  }
  UsbSettings settings;
  for (std::size_t i = 0; i < kUsbKeys.size(); ++i) {
    if (!TextMember(value, kUsbKeys[i], &settings.values[i])) {
      return std::nullopt;
    }
  }
  return settings;
}

// "before": null or settings; false when it is neither.
template <typename Settings, typename Read>
bool ReadBefore(const Value& object, Read read, std::optional<Settings>* before) {
  const Value* value = object.Find("before");
  if (value == nullptr) {
    return false;
  }
  if (value->kind == Value::Kind::kNull) {
    before->reset();
    return true;
  }
  *before = read(*value);
  // A failed read leaves before empty, just as a null does, so only the return value separates
  // "not known" from "malformed".
  return before->has_value();
}

// Brings each spelling that ParseMac accepts to the one MacText produces, so that addresses can be
// compared as text.
std::optional<std::string> NormalMac(std::string_view text) {
  std::optional<std::array<std::uint8_t, 6>> mac = net::ParseMac(text);
  if (!mac) {
    return std::nullopt;
  }
  return MacText(*mac);
}

std::optional<Outcome> ReadResult(const Value& value) {
  if (value.kind == Value::Kind::kString) {
    std::optional<std::size_t> index = IndexOf(kNetworkResultNames, value.text);
    if (!index) {
      return std::nullopt;
    }
    return Outcome(static_cast<NetworkResult>(*index));
  }
  if (value.kind != Value::Kind::kObject) {
    return std::nullopt;
  }
  UsbResult usb;
  for (std::size_t i = 0; i < kUsbKeys.size(); ++i) {
    std::optional<std::string> word;
    if (!TextMember(value, kUsbKeys[i], &word)) {
      return std::nullopt;
    }
    // A null word leaves the setting without a result and is valid; an unknown word rejects the
    // whole outcome.
    if (word) {
      std::optional<std::size_t> index = IndexOf(kSettingResultNames, *word);
      if (!index) {
        return std::nullopt;
      }
      usb.settings[i] = static_cast<SettingResult>(*index);
    }
  }
  return Outcome(usb);
}

ParsedLine ReadOutcome(const Value& object) {
  const std::string* id = StringMember(object, "id");
  if (id == nullptr || !IsValidId(*id)) {
    return LineFault::kNotARecord;
  }
  // The member is dereferenced without a test: ParseLine calls this function only after finding
  // "result".
  std::optional<Outcome> outcome = ReadResult(*object.Find("result"));
  if (!outcome) {
    return LineFault::kNotARecord;
  }
  return OutcomeLine{*id, std::move(*outcome)};
}

ParsedLine ReadEntry(const Value& object) {
  Entry entry;
  const std::string* id = StringMember(object, "id");
  const std::string* time = StringMember(object, "time");
  const std::string* program = StringMember(object, "program");
  const std::string* road = StringMember(object, "road");
  // These pointers must be tested before the lines below dereference them to parse the time and
  // look up the names.
  if (id == nullptr || !IsValidId(*id) || time == nullptr || program == nullptr || road == nullptr) {
    return LineFault::kNotARecord;
  }
  entry.id = *id;
  std::optional<std::chrono::sys_seconds> when = ParseTime(*time);
  std::optional<std::size_t> program_index = IndexOf(kProgramNames, *program);
  std::optional<std::size_t> road_index = IndexOf(kRoadNames, *road);
  const Value* after = object.Find("after");
  std::optional<std::string> mac, port;
  if (!when || !program_index || !road_index || after == nullptr || !TextMember(object, "mac", &mac) ||
      !TextMember(object, "port", &port)) {
    return LineFault::kNotARecord;
  }
  entry.time = *when;
  entry.program = static_cast<Program>(*program_index);
  // A null mac is still allowed at this point, but one that is present must parse on either road.
  // The road branches then decide whether it may be missing.
  if (mac) {
    mac = NormalMac(*mac);
    if (!mac) {
      return LineFault::kNotARecord;
    }
  }
  // The road selects the rules. On the network a mac is required and the port must be null; over
  // USB a non-empty port is required and the mac is optional.
  if (static_cast<Road>(*road_index) == Road::kNetwork) {
    NetworkWrite write;
    std::optional<NetworkSettings> settings = ReadNetworkSettings(*after);
    if (!mac || port || !settings || !ReadBefore(object, ReadNetworkSettings, &write.before)) {
      return LineFault::kNotARecord;
    }
    write.mac = std::move(*mac);
    write.after = std::move(*settings);
    entry.write = std::move(write);
  } else {
    UsbWrite write;
    std::optional<UsbSettings> settings = ReadUsbSettings(*after);
    if (!port || port->empty() || !settings || !ReadBefore(object, ReadUsbSettings, &write.before)) {
      return LineFault::kNotARecord;
    }
    write.port = std::move(*port);
    write.mac = std::move(mac);
    write.after = std::move(*settings);
    entry.write = std::move(write);
  }
  return entry;
}

// Gives -1 at the first character that is not a digit, so signs and blanks fail too. The caller
// must make sure that at + count lies within the text, and the few digits asked for here cannot
// overflow an int: "2024" builds up as 2, 20, 202, 2024.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// A value the caller does not know stays absent and ends up as null in the journal. The two
// request builders below also come through here, so requested and reported addresses share one
// text form and can be compared.
NetworkSettings ReportedSettings(std::optional<bool> dhcp, std::optional<net::Ipv4> ip,
                                 std::optional<net::Ipv4> mask, std::optional<net::Ipv4> gateway) {
  NetworkSettings settings;
  if (dhcp) {
    settings.mode = *dhcp ? kModeDhcp : kModeStatic;
  }
  if (ip) {
    settings.ip = net::FormatIpv4(*ip);
  }
  if (mask) {
    settings.mask = net::FormatIpv4(*mask);
  }
  if (gateway) {
    settings.gateway = net::FormatIpv4(*gateway);
  }
  return settings;
}

NetworkSettings StaticRequest(net::Ipv4 ip, net::Ipv4 mask, net::Ipv4 gateway) {
  return ReportedSettings(false, ip, mask, gateway);
}

NetworkSettings DhcpRequest() {
  return ReportedSettings(true, std::nullopt, std::nullopt, std::nullopt);
}

std::optional<NetworkRequest> RequestFor(const NetworkSettings& settings) {
  if (!settings.mode || !IsValidNetworkSettings(settings)) {
    return std::nullopt;
  }
  // Addresses that stand beside a DHCP mode are ignored and go out as zeros. A static request, in
  // contrast, needs all three.
  if (*settings.mode == kModeDhcp) {
    return NetworkRequest{true, 0, 0, 0};
  }
  if (!settings.ip || !settings.mask || !settings.gateway) {
    return std::nullopt;
  }
  // Dereferencing the parse results is sound because IsValidNetworkSettings has already parsed
  // each address, and the test above showed that none is absent.
  return NetworkRequest{false, *net::ParseIpv4(*settings.ip), *net::ParseIpv4(*settings.mask),
                        *net::ParseIpv4(*settings.gateway)};
}

// Does not set id and time, here or in UsbEntry. The caller has to fill them in before the entry
// can pass IsRecordable, which refuses an empty id.
Entry NetworkEntry(Program program, std::span<const std::uint8_t, 6> mac,
                   std::optional<NetworkSettings> before, NetworkSettings after) {
  Entry entry;
  entry.program = program;
  entry.write = NetworkWrite{MacText(mac), std::move(before), std::move(after)};
  return entry;
}

// The mac is stored as given, not normalised; IsRecordable refuses it later if its spelling is not
// the one MacText produces.
Entry UsbEntry(Program program, std::string port, std::optional<std::string> mac,
               std::optional<UsbSettings> before, UsbSettings after) {
  Entry entry;
  entry.program = program;
  entry.write = UsbWrite{std::move(port), std::move(mac), std::move(before), std::move(after)};
  return entry;
}

std::string MacText(std::span<const std::uint8_t, 6> mac) {
  return net::FormatMac(mac);
}

// Accepts 1 to 64 characters from ASCII letters, digits and . _ : - so "a:b-1" passes and "a b"
// does not. The explicit ranges keep the result independent of the locale.
bool IsValidId(std::string_view id) {
  if (id.empty() || id.size() > 64) {
    return false;
  }
  for (char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '_' && c != ':' && c != '-') {
      return false;
    }
  }
  return true;
}

bool IsRecordable(const Entry& entry) {
  // The upper bound is the midnight after the last day, exclusive, so 9999-12-31T23:59:59Z still
  // passes. Comparing with kLastDay itself would lose nearly all of that day.
  if (!IsValidId(entry.id) || entry.time < kFirstDay || entry.time >= kLastDay + std::chrono::days{1}) {
    return false;
  }
  if (const auto* network = std::get_if<NetworkWrite>(&entry.write)) {
    // NormalMac gives an empty optional for text that is no address, and that equals no string, so
    // one comparison refuses both malformed and differently spelled addresses.
    return NormalMac(network->mac) == network->mac && IsValidNetworkSettings(network->after) &&
           (!network->before || IsValidNetworkSettings(*network->before));
  }
  const auto& usb = std::get<UsbWrite>(entry.write);
  return !usb.port.empty() && (!usb.mac || NormalMac(*usb.mac) == *usb.mac);
}

// Writes whatever it is given without checking it; IsRecordable is the separate test for that. The
// reserved 320 bytes are only a starting capacity, and longer lines grow the string.
std::string EncodeEntry(const Entry& entry) {
  std::string line;
  line.reserve(320);
  line += '{';
  AppendEntryMembers(line, entry);
  line += "}\n";
  return line;
}

std::string EncodeOutcome(std::string_view id, const Outcome& outcome) {
  std::string line = "{";
  AppendKey(line, "id");
  json::AppendString(line, id);
  line += ',';
  AppendKey(line, "result");
  AppendResult(line, outcome);
  line += "}\n";
  return line;
}

ParsedLine ParseLine(std::string_view line) {
  // Tested before parsing so that bad bytes are reported as kNotUtf8 and not as a JSON fault.
  if (!json::IsUtf8(line)) {
    return LineFault::kNotUtf8;
  }
  std::optional<Value> value = json::Parse(line);
  if (!value || value->kind != Value::Kind::kObject) {
    return LineFault::kNotJson;
  }
  // The mere presence of "result" decides, whatever its value. EncodeEntry never writes that key,
  // while a row from ChangeJson has it and would be read as an outcome.
  return value->Find("result") != nullptr ? ReadOutcome(*value) : ReadEntry(*value);
}

std::string FormatTime(std::chrono::sys_seconds time) {
  // Rounding down, not toward zero, keeps times before 1970 right: one second before the epoch
  // falls on 1969-12-31 with a clock of 23:59:59, where truncation would give 1970-01-01 and a
  // negative clock.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss<std::chrono::seconds> clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_seconds> ParseTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // A negative number means Digits met something other than a digit. Month and day get no upper
  // limit here because date.ok() knows the length of each month: 2023-02-29 fails there. A second
  // of 60 is refused, so leap seconds cannot be recorded.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

// Builds one history row from an entry and its outcome. Unlike the Encode functions it adds no
// line end, so the caller can place the object inside a larger text.
std::string ChangeJson(const Change& change) {
  std::string object;
  object.reserve(400);
  object += '{';
  AppendEntryMembers(object, change.entry);
  object += ',';
  AppendKey(object, "result");
  if (change.outcome) {
    AppendResult(object, *change.outcome);
  } else {
    // Without an outcome the result is this one word on both roads, even for USB, where a known
    // result is an object. ReadResult does not accept the word, so it belongs to rows only, not to
    // journal lines.
    json::AppendString(object, kUnknown);
  }
  object += '}';
  return object;
}

// This and the name functions below index their table without a range check, so the argument must
// be a real enumerator. The readers meet this by casting only indexes that IndexOf found.
const char* ProgramName(Program program) {
  return kProgramNames[static_cast<std::size_t>(program)];
}

const char* RoadName(Road road) {
  return kRoadNames[static_cast<std::size_t>(road)];
}

const char* ResultName(NetworkResult result) {
  return kNetworkResultNames[static_cast<std::size_t>(result)];
}

const char* ResultName(SettingResult result) {
  return kSettingResultNames[static_cast<std::size_t>(result)];
}

}  // namespace kt4::journal
