#include "cli/apply_file.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/common.h"
#include "cli/format.h"

namespace kt4::cli {

namespace {

constexpr std::size_t kFieldCount = 5;
// The fields as the file's header names them.
constexpr std::array<const char*, 3> kAddressNames = {"ip", "mask", "gateway"};
constexpr std::array<std::uint8_t, 6> kEveryConverter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) {
      ++i;
    }
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          return std::nullopt;
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      while (i < line.size() && IsBlank(line[i])) {
        ++i;
      }
      if (i < line.size() && line[i] != ',') {
        return std::nullopt;
      }
    } else {
      std::size_t end = line.find(',', i);
      field = std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      while (!field.empty() && IsBlank(field.back())) {
        field.pop_back();
      }
      i = end == std::string_view::npos ? line.size() : end;
    }
    fields.push_back(std::move(field));
    field.clear();
    if (i >= line.size()) {
      return fields;
    }
    ++i;  // the comma
  }
}

namespace {

// The MAC of a row's first field into `mac`; the reason when it is none.
std::string ReadMacField(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  if (text.empty()) {
    return Tr("mac missing");
  }
  std::optional<std::array<std::uint8_t, 6>> parsed = net::ParseMac(text);
  if (!parsed) {
    return Tr("mac: not a MAC address: ") + QuotedValue(text);
  }
  if (*parsed == kEveryConverter) {
    return Tr("mac: ff:ff:ff:ff:ff:ff means every converter");
  }
  mac = *parsed;
  return "";
}

// A line of a file as rows see it: its number and its fields, nullopt when its quotes are broken.
struct FileLine {
  int number;
  std::optional<std::vector<std::string>> fields;
};

// The lines of a file that are rows. Lines end in LF or CR LF; a byte order mark at the start is
// dropped; empty lines, lines starting with # and a first row whose first field is "mac" (a header)
// are not rows.
std::vector<FileLine> RowLines(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());  // some spreadsheets write it
  }
  std::vector<FileLine> lines;
  bool first = true;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && IsBlank(trimmed.front())) {
      trimmed.remove_prefix(1);
    }
    if (trimmed.empty() || trimmed.front() == '#') {
      continue;
    }
    std::optional<std::vector<std::string>> fields = SplitCsvLine(line);
    const bool header = first && fields && !fields->empty() && EqualsIgnoringCase((*fields)[0], "mac");
    first = false;
    if (!header) {
      lines.push_back({number, std::move(fields)});
    }
  }
  return lines;
}

constexpr const char* kBrokenQuotes = TrMark("a quote is not closed, or text follows a closing quote");

}  // namespace

ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields) {
  ApplyRow row;
  row.line = line_number;
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  if (fields.size() > kFieldCount) {
    row.invalid =
        std::to_string(fields.size()) + Tr(" fields; a row has at most 5 (mac,mode,ip,mask,gateway)");
    return row;
  }
  row.invalid = ReadMacField(field(0), row.mac);
  if (!row.invalid.empty()) {
    return row;
  }
  const std::string mode = field(1);
  if (EqualsIgnoringCase(mode, "dhcp")) {
    row.dhcp = true;
    for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
      if (!field(2 + i).empty()) {
        row.invalid = std::string(kAddressNames[i]) + ": " + QuotedValue(field(2 + i)) +
                      Tr(" given, but mode dhcp takes no addresses");
        return row;
      }
    }
    return row;
  }
  if (!EqualsIgnoringCase(mode, "static")) {
    row.invalid = mode.empty() ? Tr("mode missing (static or dhcp)")
                               : Tr("mode: static or dhcp, not ") + QuotedValue(mode);
    return row;
  }
  std::uint32_t* values[] = {&row.ip, &row.mask, &row.gateway};
  for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
    const std::string text = field(2 + i);
    if (text.empty() && i == 2) {
      continue;  // no gateway: 0.0.0.0, as a blank gateway field in the window
    }
    std::optional<std::uint32_t> address = ParseIpv4Address(text);
    if (!address) {
      row.invalid = text.empty()
                        ? std::string(kAddressNames[i]) + Tr(" missing")
                        : std::string(kAddressNames[i]) + Tr(": not an IPv4 address: ") + QuotedValue(text);
      return row;
    }
    *values[i] = *address;
  }
  row.issues = net::CheckStaticAddress(row.ip, row.mask, row.gateway);
  return row;
}

std::vector<ApplyRow> ParseApplyText(std::string_view text) {
  std::vector<ApplyRow> rows;
  for (const FileLine& line : RowLines(text)) {
    if (!line.fields) {
      ApplyRow row;
      row.line = line.number;
      row.invalid = Tr(kBrokenQuotes);
      rows.push_back(row);
      continue;
    }
    rows.push_back(ParseApplyRow(line.number, *line.fields));
  }
  return rows;
}

std::vector<MacRow> ParseMacListText(std::string_view text) {
  std::vector<MacRow> rows;
  for (const FileLine& line : RowLines(text)) {
    MacRow row;
    row.line = line.number;
    row.invalid = line.fields ? ReadMacField(line.fields->front(), row.mac) : Tr(kBrokenQuotes);
    rows.push_back(row);
  }
  return rows;
}

std::string RepeatedMacText(const std::array<std::uint8_t, 6>& mac, int first_line) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return Tr("mac ") + std::string(text) + Tr(": also on line ") + std::to_string(first_line) +
         Tr("; a run names each converter once");
}

std::vector<std::string> DescribeIssues(const ApplyRow& row) {
  return DescribeAddressIssues(row.issues, row.ip, row.mask, row.gateway, kAddressNames);
}

}  // namespace kt4::cli
