// Feeds arbitrary file contents to kt4ctl apply's reader, and to the reader of reboot's list. Every row
// it accepts is read again here, from its own record, by rules written out independently: the fields apply
// reads stand where the header (or apply's order) puts them, hold no zero byte, and an address is four
// decimal numbers 0-255 without leading zeros that formats back to the very text; its MAC is a device's.
// A converter that reports exactly a row's settings differs in nothing. Records begin on the lines their
// text begins on, and rise. Any field list survives the CSV output's cells (quoting and the guard against
// formulas) and splitting again, and so does the whole input as one cell. A file with a zero byte is refused
// whole; every reason quotes at most 80 characters of the file, with no control character and as UTF-8. A
// JSON string of any bytes is well-formed UTF-8 without control characters. A broken property traps.
#include <algorithm>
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
#include "cli/format.h"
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

// The file's text without the byte order mark, as the reader numbers its lines.
std::string_view Body(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf")) {
    text.remove_prefix(3);
  }
  return text;
}

// The number of the line at which `part` (a piece of `body`) begins.
int LineOf(std::string_view body, std::string_view part) {
  const auto offset = static_cast<std::size_t>(part.data() - body.data());
  return 1 +
         static_cast<int>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// A reason for a person: one line, no control character, UTF-8, and never much of the file.
void CheckReason(const std::string& reason) {
  Require(kt4::fuzz::ValidUtf8(reason));
  for (char c : reason) {
    Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
  Require(reason.size() <=
          1200);  // a fixed text and at most 80 characters quoted, each escaped at most 6 bytes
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
  Require(kt4::net::CheckConverterMac(row.mac) == kt4::net::MacRule::kConverter);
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

// Fields written as the CSV output writes cells, and split again.
void CheckSplitRoundTrip(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += (i == 0 ? "" : ",") + kt4::cli::CsvCell(fields[i]);
  }
  if (fields.size() == 1 && fields[0].empty()) {
    return;  // an empty line is no record to write
  }
  Require(kt4::cli::SplitCsvLine(line) == fields);
}

// Any text, a converter's name say, written as a CSV cell reads back as that text: the formula guard
// and the quoting are undone exactly, however many ' it begins with.
void CheckCellRoundTrip(std::string_view text) {
  if (text.empty()) {
    return;
  }
  Require(kt4::cli::SplitCsvLine(kt4::cli::CsvCell(text)) == std::vector<std::string>{std::string(text)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view body = Body(text);
  const bool holds_zero = kt4::fuzz::HoldsZeroByte(text);

  // Records: where they begin, what they span, and their fields read again from their own text.
  CheckCellRoundTrip(text);
  const std::vector<kt4::cli::CsvRecord> records = kt4::cli::SplitCsvRecords(text);
  int previous = 0;
  for (const kt4::cli::CsvRecord& record : records) {
    Require(record.text.data() >= body.data() &&
            record.text.data() + record.text.size() <= body.data() + body.size());
    Require(record.line == LineOf(body, record.text) && record.line > previous);
    Require(record.lines == 1 + static_cast<int>(std::count(record.text.begin(), record.text.end(), '\n')));
    previous = record.line + record.lines - 1;
    if (record.fields) {
      Require(kt4::cli::SplitCsvLine(record.text) == record.fields);
      CheckSplitRoundTrip(*record.fields);
    }
  }

  const kt4::cli::ApplyFile file = kt4::cli::ParseApplyText(text);
  Require(file.problem.empty() || file.rows.empty());
  Require(!holds_zero || !file.problem.empty());
  CheckReason(file.problem);
  previous = 0;
  for (const kt4::cli::ApplyRow& row : file.rows) {
    Require(row.line > previous);
    previous = row.line;
    CheckReason(row.invalid);
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const kt4::cli::CsvRecord& r) { return r.line == row.line; });
    Require(record != records.end());
    if (row.invalid.empty()) {
      Require(record->fields.has_value());
      CheckValidRow(row, *record->fields, file.columns);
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
  Require(!holds_zero || !list.problem.empty());
  CheckReason(list.problem);
  previous = 0;
  for (const kt4::cli::MacRow& row : list.rows) {
    Require(row.line > previous);
    previous = row.line;
    CheckReason(row.invalid);
    if (row.invalid.empty()) {
      Require(kt4::net::CheckConverterMac(row.mac) == kt4::net::MacRule::kConverter);
    }
  }

  // What kt4ctl writes of such bytes: JSON that any reader takes, a quote that says every byte.
  const std::string json = kt4::cli::JsonString(text.substr(0, 512));
  Require(kt4::fuzz::ValidUtf8(json) && json.front() == '"' && json.back() == '"');
  for (char c : json) {
    Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
  CheckReason(kt4::cli::QuotedExcerpt(text));
  return 0;
}
