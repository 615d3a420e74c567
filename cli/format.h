// kt4ctl's output: a table for a person, JSON (one object per line) or CSV with a header for a program.
//
// Texts are UTF-8. Much of what is printed comes from the converters (names, firmware, console replies):
// in a table and in CSV every control character of it is shown as '?', so that a converter cannot send
// escape sequences to the terminal of whoever reads the output; JSON escapes them instead.
//
// Every line of JSON is valid JSON whatever bytes went in: in a JSON string each part of a text that is
// not well-formed UTF-8 (bytes of a file written in another code page, say) becomes U+FFFD, the
// replacement character, one for each maximal ill-formed subpart as the Unicode standard counts them.
// A CSV cell that a spreadsheet would take for a formula (it begins with =, +, - or @; tab and carriage
// return, the other two of OWASP's rule, never begin one, being control characters shown as '?') is
// written with a leading ', which a spreadsheet shows as text; a cell that begins with any number of '
// and one of those gets one more. SplitCsvLine reads such a cell back as the text it was.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::cli {

enum class OutputFormat { kTable, kJson, kCsv };

// One value of a row: text, number, true/false, or nothing (null in JSON, empty in a table and in CSV).
struct Cell {
  enum class Kind { kText, kNumber, kBool, kNull };
  Kind kind = Kind::kNull;
  std::string text;

  static Cell Text(std::string text) { return {Kind::kText, std::move(text)}; }
  static Cell Number(long long value) { return {Kind::kNumber, std::to_string(value)}; }
  static Cell Bool(bool value) { return {Kind::kBool, value ? "true" : "false"}; }
  static Cell Null() { return {}; }
};

struct Column {
  const char* key;      // the JSON member and the CSV heading: the same in every language
  const char* heading;  // the table's heading, marked with TrMark: shown in the user's language
  // Table only: a fixed width in characters, widened to the heading's when the translation is longer.
  // When every column but the last has one, rows are printed as they come (a long run shows its
  // progress); otherwise the table is printed by Finish, aligned.
  int width = 0;
};

class RowWriter {
 public:
  RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns);
  // One row, a cell per column.
  void Add(std::vector<Cell> row);
  // Prints what a measured table kept back. Writes nothing for a table without rows.
  void Finish();

 private:
  void WriteTableRow(const std::vector<std::string>& texts, const std::vector<std::size_t>& widths);

  std::ostream& out_;
  OutputFormat format_;
  std::vector<Column> columns_;
  std::vector<std::string> headings_;  // the columns' headings in the user's language
  bool streaming_;
  bool heading_written_ = false;
  std::vector<std::vector<std::string>> kept_;
};

// One record as "Heading: value" lines for a person (the headings translated), or as one JSON object, or as
// CSV with its header.
void WriteRecord(std::ostream& out, OutputFormat format, const std::vector<Column>& columns,
                 const std::vector<Cell>& row);

// Whether `out` is the process's standard output or error and that is a terminal: a person reads it,
// rather than a program or a file.
bool IsTerminal(const std::ostream& out);

// The text with every control character (C0, DEL, C1) replaced by '?'.
std::string Printable(std::string_view text);
// A JSON string literal, quotes included: well-formed UTF-8 (see above), control characters (C0, DEL,
// C1) escaped.
std::string JsonString(std::string_view text);
// A value for a message, whole and in quotes: quotes and backslashes escaped, control characters (C0,
// DEL, C1) as \u00XX and bytes that are not well-formed UTF-8 as \xNN, so that nothing a file holds is
// hidden, cut or sent to the terminal.
std::string QuotedValue(std::string_view text);
// The same for a piece of a file quoted in a message: at most `limit` characters (an escape counts as
// one), and ... after the closing quote when there was more.
inline constexpr std::size_t kExcerptCharacters = 80;
std::string QuotedExcerpt(std::string_view text, std::size_t limit = kExcerptCharacters);
// A CSV field: quoted when it holds a comma, a quote, a line end or blanks (spaces, tabs) at its ends.
std::string CsvField(std::string_view text);
// A CSV cell of a text, as CSV output writes it: guarded against being read as a formula (see above),
// then quoted as CsvField quotes.
std::string CsvCell(std::string_view text);
// Whether a text, as a CSV cell shows it, begins as a formula would: with =, +, -, @, a tab or a carriage
// return (OWASP's list).
bool BeginsAsFormula(std::string_view text);
// Whether CSV output writes a text with a leading ': it begins as a formula, or with one ' or more and a
// formula (so that a reader who drops one ' gets the text back whole).
bool NeedsFormulaGuard(std::string_view text);
// Characters (not bytes) of UTF-8 text.
std::size_t DisplayWidth(std::string_view text);

}  // namespace kt4::cli
