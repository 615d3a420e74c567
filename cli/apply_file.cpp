#include "cli/apply_file.h"

#include <algorithm>
#include <initializer_list>

#include "cli/args.h"
#include "cli/common.h"
#include "cli/format.h"

namespace kt4::cli {

namespace {

// The columns apply reads, as a header names them; without a header a row has them in this order.
constexpr std::array<const char*, 5> kColumnNames = {"mac", "mode", "ip", "mask", "gateway"};
// The order matters: ParseApplyRow and DifferingSettings index arrays of their own in step with
// this one, and index 2 is the gateway, the one address that may be blank.
constexpr std::array<const char*, 3> kAddressNames = {"ip", "mask", "gateway"};

// The MAC of a row's mac field into `mac`; the reason when it is none. A MAC that cannot be a
// converter's goes to `unusable` as the field gives it.
std::string ReadMacField(const std::string& text, std::array<std::uint8_t, 6>& mac,
                         std::string* unusable = nullptr) {
  if (text.empty()) {
    return Tr("mac missing");
  }
  std::optional<std::array<std::uint8_t, 6>> parsed = net::ParseMac(text);
  if (!parsed) {
    return Tr("mac: not a MAC address: ") + QuotedExcerpt(text);
  }
  if (std::string problem = ConverterMacProblem(*parsed); !problem.empty()) {
    if (unusable != nullptr) {
      *unusable = text;
    }
    return Tr("mac: ") + problem;
  }
  mac = *parsed;
  return "";
}

struct FileLines {
  std::optional<CsvRecord> header;
  std::vector<CsvRecord> rows;
  std::string problem;  // a file that is no site file: nothing of it is quoted
};

bool IsColumnName(const std::string& field) {
  return std::any_of(kColumnNames.begin(), kColumnNames.end(),
                     [&](const char* name) { return EqualsIgnoringCase(field, name); });
}

// The records of a file that are rows, and its header. Only a text whose first record is a header (it
// names a column) or a row (a MAC address in its first field) is a site file.
FileLines SplitLines(std::string_view text) {
  FileLines lines;
  if (text.find('\0') != std::string_view::npos) {
    lines.problem = Tr("holds zero bytes (NUL): it is no text file, and no site file");
    return lines;
  }
  std::vector<CsvRecord> records = SplitCsvRecords(text);
  if (records.empty()) {
    return lines;
  }
  const CsvRecord& first = records.front();
  const bool header = first.fields && std::any_of(first.fields->begin(), first.fields->end(), IsColumnName);
  const bool row = first.fields && !first.fields->empty() && net::ParseMac(first.fields->front()).has_value();
  if (!header && !row) {
    lines.problem = TrFill(
        "is no site file: line %s, its first, is neither a header (naming columns such as mac and mode) "
        "nor a row (a MAC address in its first field)",
        {std::to_string(first.line)});
    return lines;
  }
  auto rest = records.begin();
  if (header) {
    lines.header = std::move(records.front());
    ++rest;
  }
  lines.rows.assign(std::make_move_iterator(rest), std::make_move_iterator(records.end()));
  return lines;
}

// The columns a header names; `needed` must be among them. Sets `problem` for a header that lacks one
// or names one twice.
ApplyColumns ReadHeader(const CsvRecord& header, std::initializer_list<const char*> needed,
                        std::string& problem) {
  ApplyColumns columns{-1, -1, -1, -1, -1, header.fields->size()};
  int* places[] = {&columns.mac, &columns.mode, &columns.ip, &columns.mask, &columns.gateway};
  const std::string line = std::to_string(header.line);
  for (std::size_t i = 0; i < header.fields->size(); ++i) {
    for (std::size_t name = 0; name < kColumnNames.size(); ++name) {
      if (!EqualsIgnoringCase((*header.fields)[i], kColumnNames[name])) {
        continue;
      }
      if (*places[name] >= 0) {
        problem =
            TrFill("line %s: the header names the column %s twice (columns %s and %s)",
                   {line, kColumnNames[name], std::to_string(*places[name] + 1), std::to_string(i + 1)});
        return columns;
      }
      *places[name] = static_cast<int>(i);
    }
  }
  for (const char* name : needed) {
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(kColumnNames.begin(), kColumnNames.end(),
                     [&](const char* column) { return std::string_view(column) == name; }) -
        kColumnNames.begin());
    if (*places[at] < 0) {
      problem = TrFill("line %s: the header names no %s column", {line, name});
      return columns;
    }
  }
  return columns;
}

// A record's text as a message quotes it: without the CR of its CR LF.
std::string_view LineText(const CsvRecord& record) {
  std::string_view text = record.text;
  if (text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr const char* kBrokenQuotes = TrMark("a quote is not closed, or text follows a closing quote: ");

}  // namespace

ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields, const ApplyColumns& columns) {
  ApplyRow row;
  row.line = line_number;
  auto field = [&](int column) {
    return column >= 0 && static_cast<std::size_t>(column) < fields.size()
               ? fields[static_cast<std::size_t>(column)]
               : std::string();
  };
  for (std::size_t i = columns.named; columns.named > 0 && i < fields.size(); ++i) {
    if (!fields[i].empty()) {
      row.invalid = TrFillPlural(
          "%s in field %s, past the header's %s column (a value with an unquoted comma?)",
          "%s in field %s, past the header's %s columns (a value with an unquoted comma?)", columns.named,
          {QuotedExcerpt(fields[i]), std::to_string(i + 1), std::to_string(columns.named)});
      return row;
    }
  }
  row.invalid = ReadMacField(field(columns.mac), row.mac, &row.unusable_mac);
  if (!row.invalid.empty()) {
    return row;
  }
  row.mac_read = true;
  const std::string mode = field(columns.mode);
  if (EqualsIgnoringCase(mode, "dhcp")) {
    row.dhcp = true;
    return row;
  }
  if (!EqualsIgnoringCase(mode, "static")) {
    row.invalid = mode.empty() ? Tr("mode missing (static or dhcp)")
                               : Tr("mode: static or dhcp, not ") + QuotedExcerpt(mode);
    return row;
  }
  const int places[] = {columns.ip, columns.mask, columns.gateway};
  std::uint32_t* values[] = {&row.ip, &row.mask, &row.gateway};
  for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
    const std::string text = field(places[i]);
    if (text.empty() && i == 2) {
      continue;  // no gateway: 0.0.0.0, as a blank gateway field in the window
    }
    std::optional<std::uint32_t> address = ParseIpv4Address(text);
    if (!address) {
      row.invalid = text.empty()
                        ? TrFill("%s missing", {kAddressNames[i]})
                        : TrFill("%s: not an IPv4 address: %s", {kAddressNames[i], QuotedExcerpt(text)});
      return row;
    }
    *values[i] = *address;
  }
  row.issues = net::CheckStaticAddress(row.ip, row.mask, row.gateway);
  return row;
}

ApplyFile ParseApplyText(std::string_view text) {
  ApplyFile file;
  FileLines lines = SplitLines(text);
  if (!lines.problem.empty()) {
    file.problem = std::move(lines.problem);
    return file;
  }
  ApplyColumns& columns = file.columns;
  if (lines.header) {
    columns = ReadHeader(*lines.header, {"mac", "mode"}, file.problem);
    if (!file.problem.empty()) {
      return file;
    }
  }
  for (const CsvRecord& line : lines.rows) {
    if (!line.fields) {
      ApplyRow row;
      row.line = line.line;
      row.invalid = Tr(kBrokenQuotes) + QuotedExcerpt(LineText(line));
      file.rows.push_back(row);
      continue;
    }
    file.rows.push_back(ParseApplyRow(line.line, *line.fields, columns));
  }
  return file;
}

MacListFile ParseMacListText(std::string_view text) {
  MacListFile file;
  FileLines lines = SplitLines(text);
  if (!lines.problem.empty()) {
    file.problem = std::move(lines.problem);
    return file;
  }
  ApplyColumns columns;
  if (lines.header) {
    columns = ReadHeader(*lines.header, {"mac"}, file.problem);
    if (!file.problem.empty()) {
      return file;
    }
  }
  for (const CsvRecord& line : lines.rows) {
    MacRow row;
    row.line = line.line;
    if (!line.fields) {
      row.invalid = Tr(kBrokenQuotes) + QuotedExcerpt(LineText(line));
    } else {
      const auto at = static_cast<std::size_t>(columns.mac);
      row.invalid = ReadMacField(at < line.fields->size() ? (*line.fields)[at] : std::string(), row.mac);
    }
    file.rows.push_back(row);
  }
  return file;
}

std::string ConverterMacProblem(const std::array<std::uint8_t, 6>& mac) {
  switch (net::CheckConverterMac(mac)) {
    case net::MacRule::kConverter:
      break;
    case net::MacRule::kBroadcast:
      return Tr("ff:ff:ff:ff:ff:ff means every converter");
    case net::MacRule::kAllZero:
      return Tr("00:00:00:00:00:00 is no device's address");
    case net::MacRule::kMulticast:
      return TrFill("%s is a multicast address (the low bit of its first byte is set), never a device's own",
                    {MacText(mac)});
  }
  return "";
}

std::string RepeatedMacText(const std::array<std::uint8_t, 6>& mac, int first_line) {
  return TrFill("mac %s: also on line %s; a run names each converter once",
                {MacText(mac), std::to_string(first_line)});
}

std::vector<std::string> DescribeIssues(const ApplyRow& row) {
  return DescribeAddressIssues(row.issues, row.ip, row.mask, row.gateway, kAddressNames);
}

// Names the settings in which the device is not known to match the row. One the device did not
// report counts as differing: with equal mode, ip and mask but no gateway reported, the result is
// `gateway`. For a dhcp row only the mode is compared.
std::vector<std::string> DifferingSettings(const ApplyRow& row, const AddpDevice& device) {
  std::vector<std::string> differing;
  const bool mode_known = (device.fields & kAddpFieldDhcp) != 0;
  if (!mode_known || (device.dhcp == 1) != row.dhcp) {
    differing.emplace_back("mode");
  }
  if (row.dhcp) {
    return differing;
  }
  const std::uint32_t bits[] = {kAddpFieldIp, kAddpFieldNetmask, kAddpFieldGateway};
  const std::uint32_t reported[] = {device.ip, device.netmask, device.gateway};
  const std::uint32_t wanted[] = {row.ip, row.mask, row.gateway};
  for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
    if ((device.fields & bits[i]) == 0 || reported[i] != wanted[i]) {
      differing.emplace_back(kAddressNames[i]);
    }
  }
  return differing;
}

std::string RowSettingsText(const ApplyRow& row) {
  if (row.dhcp) {
    return "dhcp";
  }
  return TrFill("static %s mask %s gateway %s",
                {net::FormatIpv4(row.ip), net::FormatIpv4(row.mask), net::FormatIpv4(row.gateway)});
}

std::string ReportedSettingsText(const AddpDevice& device) {
  const bool mode_known = (device.fields & kAddpFieldDhcp) != 0;
  if (mode_known && device.dhcp == 1) {
    return "dhcp";
  }
  auto address = [&](std::uint32_t bit, std::uint32_t value) {
    return (device.fields & bit) != 0 ? net::FormatIpv4(value) : std::string("?");
  };
  const std::string ip = address(kAddpFieldIp, device.ip);
  const std::string mask = address(kAddpFieldNetmask, device.netmask);
  const std::string gateway = address(kAddpFieldGateway, device.gateway);
  // A reply without its DHCP field does not say whether the converter is on static addresses.
  return mode_known ? TrFill("static %s mask %s gateway %s", {ip, mask, gateway})
                    : TrFill("? %s mask %s gateway %s", {ip, mask, gateway});
}

}  // namespace kt4::cli
