#include "cli/csv.h"

#include <algorithm>

#include "cli/format.h"

namespace kt4::cli {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Whether a record ends at `at`: the text's end, a line end, or a CR right before one (or before the end).
bool RecordEndsAt(std::string_view text, std::size_t at) {
  return at >= text.size() || text[at] == '\n' ||
         (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] == '\n'));
}

// The guard of a spreadsheet (and of our own CSV) against formulas: ' before =, +, -, @, tab or CR, and
// before ' and one of those.
void DropFormulaGuard(std::string& field) {
  if (field.size() >= 2 && field[0] == '\'' && NeedsFormulaGuard(std::string_view(field).substr(1))) {
    field.erase(0, 1);
  }
}

// Reads the record that begins at `at`. `end` receives where it ends: the LF that ends it, or the text's
// end. nullopt for broken quotes: `end` is then the LF of the line where they broke, or the text's end
// for a quote never closed.
std::optional<std::vector<std::string>> ReadRecord(std::string_view text, std::size_t at, std::size_t& end) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t i = at;
  auto broken = [&] {
    const std::size_t line_end = text.find('\n', i);
    end = line_end == std::string_view::npos ? text.size() : line_end;
    return std::nullopt;
  };
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) {
          end = text.size();
          return std::nullopt;  // never closed: the rest of the text was inside it
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      while (i < text.size() && IsBlank(text[i])) {
        ++i;
      }
      if (!RecordEndsAt(text, i) && text[i] != ',') {
        return broken();
      }
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ',' && !RecordEndsAt(text, i)) {
        ++i;
      }
      field = std::string(text.substr(start, i - start));
      while (!field.empty() && IsBlank(field.back())) {
        field.pop_back();
      }
    }
    DropFormulaGuard(field);
    fields.push_back(std::move(field));
    field.clear();
    if (RecordEndsAt(text, i)) {
      end = i < text.size() && text[i] == '\r' ? i + 1 : i;  // the LF after the CR of a CR LF
      return fields;
    }
    ++i;  // the comma
  }
}

}  // namespace

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::size_t end = 0;
  std::optional<std::vector<std::string>> fields = ReadRecord(line, 0, end);
  // The record must be the whole text: a line end outside quotes would begin another.
  if (fields && end < line.size()) {
    return std::nullopt;
  }
  return fields;
}

std::vector<CsvRecord> SplitCsvRecords(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());  // some spreadsheets write it
  }
  std::vector<CsvRecord> records;
  int number = 1;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t line_end = text.find('\n', start);
    std::string_view line =
        text.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && IsBlank(trimmed.front())) {
      trimmed.remove_prefix(1);
    }
    if (trimmed.empty() || trimmed.front() == '#') {
      start = line_end == std::string_view::npos ? text.size() : line_end + 1;
      ++number;
      continue;
    }
    CsvRecord record;
    record.line = number;
    std::size_t end = start;
    record.fields = ReadRecord(text, start, end);
    record.text = text.substr(start, end - start);
    record.lines = 1 + static_cast<int>(std::count(record.text.begin(), record.text.end(), '\n'));
    records.push_back(std::move(record));
    number += records.back().lines;
    start = end < text.size() ? end + 1 : text.size();  // past the record's line end
  }
  return records;
}

}  // namespace kt4::cli
