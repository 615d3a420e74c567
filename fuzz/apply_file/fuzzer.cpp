// Feeds arbitrary file contents to kt4ctl apply's reader, and to the reader of reboot's list. Every row
// it accepts is read again here, from its own line, by rules written out independently: the fields apply
// reads stand where the header (or apply's order) puts them, hold no zero byte, and an address is four
// decimal numbers 0-255 without leading zeros that formats back to the very text. A converter that reports
// exactly a row's settings differs in nothing. Line numbers lie within the file and rise. Any field list
// survives quoting and splitting again. A broken property traps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/apply_file.h"
#include "cli/args.h"
#include "fuzz/checks.h"
#include "platform/net/address.h"

namespace {

using kt4::fuzz::Require;

// Four decimal numbers 0-255 separated by single dots, none with a leading zero.
bool IsStrictIpv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
      return false;
    }
    ++parts;
    if (i == text.size()) {
      return parts == 4;
    }
    if (text[i] != '.' || parts == 4) {
      return false;
    }
    ++i;
  }
}

// The file's lines as the reader numbers them, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf")) {
    text.remove_prefix(3);
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Field(const std::vector<std::string>& fields, int column) {
  return column >= 0 && static_cast<std::size_t>(column) < fields.size()
             ? fields[static_cast<std::size_t>(column)]
             : std::string();
}

// A valid row against its own line.
void CheckValidRow(const kt4::cli::ApplyRow& row, const std::vector<std::string>& fields,
                   const kt4::cli::ApplyColumns& columns) {
  using kt4::fuzz::HoldsZeroByte;
  Require(row.mac_read);
  Require(row.mac != std::array<std::uint8_t, 6>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  const std::string mac = Field(fields, columns.mac);
  const std::string mode = Field(fields, columns.mode);
  Require(!HoldsZeroByte(mac) && !HoldsZeroByte(mode));
  Require(kt4::net::ParseMac(mac) == row.mac);
  Require(kt4::cli::EqualsIgnoringCase(mode, row.dhcp ? "dhcp" : "static"));
  if (columns.named > 0) {
    for (std::size_t i = columns.named; i < fields.size(); ++i) {
      Require(fields[i].empty());
    }
  }
  AddpDevice device{};
  device.fields = kAddpFieldDhcp | kAddpFieldIp | kAddpFieldNetmask | kAddpFieldGateway;
  device.dhcp = row.dhcp ? 1 : 0;
  if (row.dhcp) {
    Require(kt4::cli::RowSettingsText(row) == "dhcp");
  } else {
    const int places[] = {columns.ip, columns.mask, columns.gateway};
    const std::uint32_t values[] = {row.ip, row.mask, row.gateway};
    for (int i = 0; i < 3; ++i) {
      const std::string text = Field(fields, places[i]);
      Require(!HoldsZeroByte(text));
      if (i == 2 && text.empty()) {
        Require(row.gateway == 0);  // no gateway
        continue;
      }
      Require(IsStrictIpv4(text) && kt4::net::FormatIpv4(values[i]) == text);
    }
    device.ip = row.ip;
    device.netmask = row.mask;
    device.gateway = row.gateway;
  }
  Require(kt4::cli::DifferingSettings(row, device).empty());
  Require(kt4::cli::ReportedSettingsText(device) == kt4::cli::RowSettingsText(row));
  // A reply that carries no mode never counts as the row's.
  device.fields &= ~kAddpFieldDhcp;
  Require(!kt4::cli::DifferingSettings(row, device).empty());
}

void CheckSplitRoundTrip(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += i == 0 ? "\"" : ",\"";
    for (char c : fields[i]) {
      line += c == '"' ? "\"\"" : std::string(1, c);
    }
    line += '"';
  }
  Require(kt4::cli::SplitCsvLine(line) == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Lines(text);

  const kt4::cli::ApplyFile file = kt4::cli::ParseApplyText(text);
  Require(file.problem.empty() || file.rows.empty());
  int previous = 0;
  for (const kt4::cli::ApplyRow& row : file.rows) {
    Require(row.line > previous && static_cast<std::size_t>(row.line) <= lines.size());
    previous = row.line;
    const std::optional<std::vector<std::string>> fields =
        kt4::cli::SplitCsvLine(lines[static_cast<std::size_t>(row.line - 1)]);
    if (fields) {
      CheckSplitRoundTrip(*fields);
    }
    if (row.invalid.empty()) {
      Require(fields.has_value());
      CheckValidRow(row, *fields, file.columns);
    }
  }
  // A MAC on two rows: the later one is refused, naming the first.
  std::vector<kt4::cli::ApplyRow> rows = file.rows;
  kt4::cli::MarkRepeatedMacs(rows);
  std::set<std::array<std::uint8_t, 6>> macs;
  for (const kt4::cli::ApplyRow& row : rows) {
    Require(!row.invalid.empty() || macs.insert(row.mac).second);
  }

  const kt4::cli::MacListFile list = kt4::cli::ParseMacListText(text);
  Require(list.problem.empty() || list.rows.empty());
  previous = 0;
  for (const kt4::cli::MacRow& row : list.rows) {
    Require(row.line > previous && static_cast<std::size_t>(row.line) <= lines.size());
    previous = row.line;
    if (row.invalid.empty()) {
      Require(row.mac != std::array<std::uint8_t, 6>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    }
  }
  return 0;
}
