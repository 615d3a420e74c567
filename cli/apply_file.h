// kt4ctl apply's file: rows mac,mode,ip,mask,gateway as a spreadsheet exports them. Plain functions,
// text in and rows out, so that every byte a file may hold can be tried on them without a converter.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/address.h"

namespace kt4::cli {

// Splits one CSV line into fields; quoted fields may hold commas and doubled quotes, blanks around a
// field are dropped. Every other byte, a zero byte included, stays in its field as it is. nullopt for a
// quote that is not closed or text after a closing quote.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line);

// One row of the file, read.
struct ApplyRow {
  int line = 0;  // its line number in the file, from 1
  std::array<std::uint8_t, 6> mac{};
  bool dhcp = false;
  std::uint32_t ip = 0, mask = 0, gateway = 0;  // network byte order; the gateway 0 when none is given
  // Why the row cannot be applied, naming the field and its value; empty for a row that was read.
  std::string invalid;
  // For a static row that was read: the rules its addresses break (a converter would take them and
  // then be unreachable). Sent only when the person insists.
  std::vector<net::AddressIssue> issues;
};

// The row of `fields` (one line, split) at `line_number`. Addresses are read strictly
// (net::ParseIpv4) and checked with net::CheckStaticAddress; a value is never cut or clamped into a
// valid one.
ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields);

// The rows of a whole file. Lines end in LF or CR LF; a byte order mark at the start is dropped; empty
// lines, lines starting with # and a first row whose first field is "mac" (a header) are not rows.
std::vector<ApplyRow> ParseApplyText(std::string_view text);

// "ip 0.0.0.0: 0.0.0.0 is not a device address": one line per rule the row's addresses break, the fields
// named as the file's header names them.
std::vector<std::string> DescribeIssues(const ApplyRow& row);

// One row of a list of converters (kt4ctl reboot --file).
struct MacRow {
  int line = 0;
  std::array<std::uint8_t, 6> mac{};
  std::string invalid;  // as ApplyRow::invalid
};

// The rows of a list of converters: the first field of a row is a converter's MAC, and further fields are
// not read, so that apply's file serves as it is. Lines, comments and a header as in ParseApplyText.
std::vector<MacRow> ParseMacListText(std::string_view text);

// Makes every valid row that names a MAC an earlier valid row already names invalid, naming that earlier
// line: two requests must never be in flight to one converter, and a file that names one twice is a
// mistake to be shown, not a row to be dropped quietly.
template <typename Row>
void MarkRepeatedMacs(std::vector<Row>& rows);

// The reason for a repeated MAC, naming the line that named it first.
std::string RepeatedMacText(const std::array<std::uint8_t, 6>& mac, int first_line);

template <typename Row>
void MarkRepeatedMacs(std::vector<Row>& rows) {
  std::vector<std::pair<std::array<std::uint8_t, 6>, int>> seen;  // sorted by MAC
  for (Row& row : rows) {
    if (!row.invalid.empty()) {
      continue;
    }
    auto at = std::lower_bound(seen.begin(), seen.end(), std::make_pair(row.mac, 0));
    if (at != seen.end() && at->first == row.mac) {
      row.invalid = RepeatedMacText(row.mac, at->second);
    } else {
      seen.insert(at, {row.mac, row.line});
    }
  }
}

}  // namespace kt4::cli
