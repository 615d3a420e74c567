#include "cli/apply_file.h"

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

ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields) {
  ApplyRow row;
  row.line = line_number;
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  if (fields.size() > kFieldCount) {
    row.invalid = std::to_string(fields.size()) + " fields; a row has at most 5 (mac,mode,ip,mask,gateway)";
    return row;
  }
  const std::string mac_text = field(0);
  if (mac_text.empty()) {
    row.invalid = "mac missing";
    return row;
  }
  std::optional<std::array<std::uint8_t, 6>> mac = net::ParseMac(mac_text);
  if (!mac) {
    row.invalid = "mac: not a MAC address: " + QuotedValue(mac_text);
    return row;
  }
  if (*mac == kEveryConverter) {
    row.invalid = "mac: ff:ff:ff:ff:ff:ff means every converter";
    return row;
  }
  row.mac = *mac;
  const std::string mode = field(1);
  if (EqualsIgnoringCase(mode, "dhcp")) {
    row.dhcp = true;
    for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
      if (!field(2 + i).empty()) {
        row.invalid = std::string(kAddressNames[i]) + ": " + QuotedValue(field(2 + i)) +
                      " given, but mode dhcp takes no addresses";
        return row;
      }
    }
    return row;
  }
  if (!EqualsIgnoringCase(mode, "static")) {
    row.invalid =
        mode.empty() ? "mode missing (static or dhcp)" : "mode: static or dhcp, not " + QuotedValue(mode);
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
                        ? std::string(kAddressNames[i]) + " missing"
                        : std::string(kAddressNames[i]) + ": not an IPv4 address: " + QuotedValue(text);
      return row;
    }
    *values[i] = *address;
  }
  row.issues = net::CheckStaticAddress(row.ip, row.mask, row.gateway);
  return row;
}

std::vector<ApplyRow> ParseApplyText(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());  // some spreadsheets write it
  }
  std::vector<ApplyRow> rows;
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
    if (header) {
      continue;
    }
    if (!fields) {
      ApplyRow row;
      row.line = number;
      row.invalid = "a quote is not closed, or text follows a closing quote";
      rows.push_back(row);
      continue;
    }
    rows.push_back(ParseApplyRow(number, *fields));
  }
  return rows;
}

std::vector<std::string> DescribeIssues(const ApplyRow& row) {
  return DescribeAddressIssues(row.issues, row.ip, row.mask, row.gateway, kAddressNames);
}

}  // namespace kt4::cli
