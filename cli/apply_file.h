// kt4ctl apply's file, as a spreadsheet exports it: a header that names the columns mac, mode, ip, mask
// and gateway in any order (other columns are notes, and not read), or rows without a header in the order
// mac,mode,ip,mask,gateway. kt4ctl search --csv writes such a file. Plain functions, text in and rows
// out, so that every byte a file may hold can be tried on them without a converter.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addp/addp.h"
#include "cli/csv.h"
#include "platform/net/address.h"

namespace kt4::cli {

// One row of the file, read.
struct ApplyRow {
  int line = 0;           // its line number in the file, from 1
  bool mac_read = false;  // `mac` holds the row's MAC (the row may still be invalid for another reason)
  std::array<std::uint8_t, 6> mac{};
  // A MAC that cannot be a converter's (multicast, all zero, broadcast), as the file gives it: the row
  // is invalid, and its results name it so.
  std::string unusable_mac;
  bool dhcp = false;
  std::uint32_t ip = 0, mask = 0, gateway = 0;  // network byte order; the gateway 0 when none is given
  // Why the row cannot be applied, naming the field and its value; empty for a row that was read.
  std::string invalid;
  // For a static row that was read: the rules its addresses break (a converter would take them and
  // then be unreachable). Sent only when the person insists.
  std::vector<net::AddressIssue> issues;
};

// Where a row's fields are: column numbers from 0, or -1 for a column the header does not name.
struct ApplyColumns {
  int mac = 0, mode = 1, ip = 2, mask = 3, gateway = 4;
  // The header's column count, or 0 without a header: then fields after the fifth are not read.
  std::size_t named = 0;
};

// The row of `fields` (one line, split) at `line_number`. Addresses are read strictly
// (net::ParseIpv4) and checked with net::CheckStaticAddress; a value is never cut or clamped into a
// valid one. A dhcp row's address fields are not read: a search's file holds the lease there.
ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields,
                       const ApplyColumns& columns = {});

// A whole file read: its rows, or why the file as a whole cannot be used.
struct ApplyFile {
  std::vector<ApplyRow> rows;
  ApplyColumns columns;  // where the rows' fields were read: the header's columns, or apply's order
  // "line 1: the header names no mode column"; empty when the file could be read. A file that is no
  // site file at all is refused with a reason that quotes nothing of it.
  std::string problem;
};

// The rows of a whole file, its records as SplitCsvRecords gives them. Only text is read: a file that
// holds a zero byte is refused, and so is one whose first record is neither a header nor a row (its
// MAC field holds a MAC address), so that a binary or another program's file is never listed line by
// line. The first record is a header when one of its fields is a column name (mac, mode, ip, mask,
// gateway; case is ignored): it must name mac and mode, and no name twice. A row with a non-empty field
// past the header's last column is invalid: its columns have moved. What a reason quotes of a file is
// at most kExcerptCharacters characters, control characters escaped.
ApplyFile ParseApplyText(std::string_view text);

// "ip 0.0.0.0: 0.0.0.0 is not a device address": one line per rule the row's addresses break, the fields
// named as the file's header names them.
std::vector<std::string> DescribeIssues(const ApplyRow& row);

// The settings of a valid row that a converter does not hold, as its discovery reply reports them, by
// their column names: "mode", then for a static row "ip", "mask" and "gateway" (a row without a gateway
// means 0.0.0.0). A dhcp row against a converter on DHCP differs in nothing, whatever its lease. A
// setting the reply does not carry counts as differing: a row is skipped only when the converter is
// known to hold it already. Empty: nothing to send.
std::vector<std::string> DifferingSettings(const ApplyRow& row, const AddpDevice& device);

// A valid row's settings for a person: "dhcp", or "static 10.0.0.5 mask 255.0.0.0 gateway 10.0.0.1".
std::string RowSettingsText(const ApplyRow& row);
// A converter's settings as its reply reports them, in the same words: "dhcp", or "static" and its
// addresses; "?" for what the reply does not carry.
std::string ReportedSettingsText(const AddpDevice& device);

// One row of a list of converters (kt4ctl reboot --file).
struct MacRow {
  int line = 0;
  std::array<std::uint8_t, 6> mac{};
  std::string invalid;  // as ApplyRow::invalid
};

// Why a MAC address cannot be a converter's, for a row or an argument: "00:00:00:00:00:00 is no
// device's address"; empty when it can be one.
std::string ConverterMacProblem(const std::array<std::uint8_t, 6>& mac);

// The rows of a list of converters: a row's MAC is in the header's mac column, or without a header in
// its first field; other fields are not read, so that apply's file and a search's file serve as they
// are. Records, comments, the header and the files refused as in ParseApplyText, whose `problem` a list
// may have too.
struct MacListFile {
  std::vector<MacRow> rows;
  std::string problem;
};
MacListFile ParseMacListText(std::string_view text);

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
