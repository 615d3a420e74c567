// CSV as spreadsheets write it (RFC 4180), for the files that kt4ctl reads: apply's site file and
// reboot's list. Plain functions, text in and fields out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::cli {

// Splits one CSV record into fields, as RFC 4180 reads them: fields separated by commas, a quoted field
// holding commas, doubled quotes and line ends (LF or CR LF, kept as they are); blanks around a field are
// dropped, and a CR before the record's end. A field that begins with ' and then =, +, -, @, a tab or a
// carriage return (or more ' and one of those) loses its first ' (a spreadsheet's guard against
// formulas, which kt4ctl's CSV writes too).
// Every other byte, a zero byte included, stays in its field as it is. nullopt for a quote that is not
// closed, text after a closing quote, or a line end outside quotes.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line);

// One record of a CSV text: where it begins, its text (without the LF that ends it; the CR of a CR LF
// stays, so that SplitCsvLine reads the text as the record was read), and its fields as SplitCsvLine
// reads them (nullopt when its quotes are broken).
struct CsvRecord {
  int line = 0;   // the number of its first line, from 1
  int lines = 1;  // the lines it spans: more than one when a quoted field holds line ends
  std::string_view text;
  std::optional<std::vector<std::string>> fields;
};

// The records of a whole file: a byte order mark at the start is dropped; a line that is empty (or
// blank) or starts with # where a record would begin is no record. A record with broken quotes ends at
// the end of the line where they broke, or, for a quote never closed, at the end of the text.
std::vector<CsvRecord> SplitCsvRecords(std::string_view text);

}  // namespace kt4::cli
