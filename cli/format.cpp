#include "cli/format.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "platform/base/cp1250.h"
#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

// A cell as a table or CSV shows it.
std::string PlainText(const Cell& cell) {
  // Control characters become '?' in CSV as well as in tables; only JSON keeps them, as escapes.
  return cell.kind == Cell::Kind::kText ? Printable(cell.text) : cell.text;
}

// A leading ' before a text that would read as a formula, and before one that begins with ' and such a
// text, so that reading it back drops exactly one.
std::string FormulaGuarded(std::string text) {
  if (NeedsFormulaGuard(text)) {
    text.insert(text.begin(), '\'');
  }
  return text;
}

// A cell as CSV shows it: as a table does, and guarded against being read as a formula.
std::string CsvText(const Cell& cell) {
  return cell.kind == Cell::Kind::kText ? FormulaGuarded(PlainText(cell)) : cell.text;
}

std::string JsonValue(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kText:
      return JsonString(cell.text);
    case Cell::Kind::kNumber:
    case Cell::Kind::kBool:
      // Written without quotes, so the cell's text must already be a valid JSON token, such as 42
      // or true.
      return cell.text;
    case Cell::Kind::kNull:
      break;
  }
  return "null";
}

void WriteJsonObject(std::ostream& out, const std::vector<Column>& columns, const std::vector<Cell>& row) {
  out << '{';
  // Stops at the shorter of the two, so a column without a cell has no key in the object. Rows
  // from RowWriter::Add are already full length.
  for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
    out << (i == 0 ? "" : ",") << JsonString(columns[i].key) << ':' << JsonValue(row[i]);
  }
  out << "}\n";
}

void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out << (i == 0 ? "" : ",") << CsvField(fields[i]);
  }
  out << '\n';
}

// CSV headers use the keys and not the translated headings, so a program finds the same columns in
// every language.
std::vector<std::string> Keys(const std::vector<Column>& columns) {
  std::vector<std::string> keys;
  for (const Column& column : columns) {
    keys.emplace_back(column.key);
  }
  return keys;
}

std::vector<std::string> PlainTexts(const std::vector<Cell>& row) {
  std::vector<std::string> texts;
  for (const Cell& cell : row) {
    texts.push_back(PlainText(cell));
  }
  return texts;
}

std::vector<std::string> CsvTexts(const std::vector<Cell>& row) {
  std::vector<std::string> texts;
  for (const Cell& cell : row) {
    texts.push_back(CsvText(cell));
  }
  return texts;
}

}  // namespace

RowWriter::RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns)
    : out_(out), format_(format), columns_(std::move(columns)) {
  // The parameter has been moved from by now; only columns_ holds the columns.
  for (const Column& column : columns_) {
    headings_.emplace_back(Tr(column.heading));
  }
  // Rows can be written at once when every column but the last has a width; the last is never
  // padded. Widths 17, 15, 0 stream, while 17, 0, 15 must wait for all rows. The subtraction is 0
  // for no columns, since end() - 1 would then be invalid.
  streaming_ = std::all_of(columns_.begin(), columns_.end() - (columns_.empty() ? 0 : 1),
                           [](const Column& column) { return column.width > 0; });
}

void RowWriter::Add(std::vector<Cell> row) {
  row.resize(columns_.size());
  switch (format_) {
    case OutputFormat::kJson:
      WriteJsonObject(out_, columns_, row);
      return;
    case OutputFormat::kCsv:
      if (!heading_written_) {
        WriteCsvLine(out_, Keys(columns_));
        heading_written_ = true;
      }
      WriteCsvLine(out_, CsvTexts(row));
      return;
    case OutputFormat::kTable:
      break;
  }
  if (!streaming_) {
    kept_.push_back(PlainTexts(row));
    return;
  }
  // A translated heading may be longer than the width chosen for the values: the column takes its width,
  // so that the rows stay under their headings.
  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    widths.push_back(
        std::max(static_cast<std::size_t>(std::max(columns_[i].width, 0)), DisplayWidth(headings_[i])));
  }
  if (!heading_written_) {
    WriteTableRow(headings_, widths);
    heading_written_ = true;
  }
  WriteTableRow(PlainTexts(row), widths);
}

// Recognises the two standard streams by their address; another stream, such as a string stream,
// counts as no terminal.
bool IsTerminal(const std::ostream& out) {
  if (&out == &std::cout) {
    return ::isatty(STDOUT_FILENO) == 1;
  }
  if (&out == &std::cerr) {
    return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

void RowWriter::Finish() {
  if (format_ == OutputFormat::kCsv && !heading_written_) {
    WriteCsvLine(out_, Keys(columns_));  // a program still learns the columns of an empty result
    heading_written_ = true;
  }
  // Streamed rows are already out, so only a flush remains. A held table without rows prints
  // nothing, not even its headings.
  if (format_ != OutputFormat::kTable || streaming_ || kept_.empty()) {
    out_.flush();
    return;
  }
  std::vector<std::size_t> widths;
  for (const std::string& heading : headings_) {
    widths.push_back(DisplayWidth(heading));
  }
  for (const std::vector<std::string>& row : kept_) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  WriteTableRow(headings_, widths);
  for (const std::vector<std::string>& row : kept_) {
    WriteTableRow(row, widths);
  }
  // A second Finish then does not print the rows again.
  kept_.clear();
  out_.flush();
}

void RowWriter::WriteTableRow(const std::vector<std::string>& texts, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    line += texts[i];
    if (i + 1 < texts.size()) {
      std::size_t width = DisplayWidth(texts[i]);
      // The test prevents unsigned wraparound: a value of 20 characters in a column of 15 gets no
      // padding, only the two separating blanks, and shifts the rest of its row without being cut.
      line.append(width < widths[i] ? widths[i] - width : 0, ' ');
      line += "  ";
    }
  }
  // Empty cells at the end of a row would otherwise leave padding behind.
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  out_ << line << '\n';
}

void WriteRecord(std::ostream& out, OutputFormat format, const std::vector<Column>& columns,
                 const std::vector<Cell>& row) {
  switch (format) {
    case OutputFormat::kJson:
      WriteJsonObject(out, columns, row);
      break;
    case OutputFormat::kCsv:
      WriteCsvLine(out, Keys(columns));
      WriteCsvLine(out, CsvTexts(row));
      break;
    case OutputFormat::kTable: {
      std::vector<std::string> headings;
      std::size_t width = 0;
      for (const Column& column : columns) {
        headings.emplace_back(Tr(column.heading));
        width = std::max(width, DisplayWidth(headings.back()));
      }
      for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
        std::string line = headings[i] + ':';
        line.append(width + 2 - DisplayWidth(headings[i]) - 1, ' ');
        line += PlainText(row[i]);
        while (!line.empty() && line.back() == ' ') {
          line.pop_back();
        }
        out << line << '\n';
      }
      break;
    }
  }
  out.flush();
}

std::string Printable(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Line breaks and tabs are replaced too, so a value cannot split its row.
    if (byte < 0x20 || byte == 0x7f) {
      result += '?';
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      result += '?';  // U+0080..U+009F: the C1 controls, which some terminals obey as escapes
      // Skips the second byte of the pair, which would otherwise be copied alone as broken UTF-8.
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string JsonString(std::string_view raw) {
  const std::string text = WellFormedUtf8(raw);
  std::string result = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          result += escaped;
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", next);  // a C1 control
          result += escaped;
          ++i;
        } else {
          result += c;
        }
    }
  }
  return result + '"';
}

std::string QuotedValue(std::string_view text) {
  return QuotedExcerpt(text, text.size());
}

std::string QuotedExcerpt(std::string_view text, std::size_t limit) {
  std::string result = "\"";
  std::size_t shown = 0;
  std::size_t i = 0;
  for (; i < text.size() && shown < limit; ++shown) {
    auto byte = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    char escaped[8];
    if (byte == '"' || byte == '\\') {
      result += '\\';
      result += text[i++];
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      result += escaped;
      ++i;
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
      result += escaped;
      i += 2;
    } else if (const std::size_t length = Utf8SequenceLength(text, i); length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);  // not UTF-8: the byte itself
      result += escaped;
      ++i;
    } else {
      result.append(text.substr(i, length));
      i += length;
    }
  }
  result += '"';
  if (i < text.size()) {
    result += "...";
  }
  return result;
}

std::string CsvField(std::string_view text) {
  // Blanks at an end would be trimmed by a reader (SplitCsvLine drops spaces and tabs around a field).
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!text.empty() && (blank(text.front()) || blank(text.back())));
  if (!quote) {
    return std::string(text);
  }
  std::string result = "\"";
  for (char c : text) {
    result += c;
    if (c == '"') {
      result += '"';
    }
  }
  return result + '"';
}

bool BeginsAsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

bool NeedsFormulaGuard(std::string_view text) {
  const std::size_t after_quotes = text.find_first_not_of('\'');
  return after_quotes != std::string_view::npos && BeginsAsFormula(text.substr(after_quotes));
}

std::string CsvCell(std::string_view text) {
  return CsvField(FormulaGuarded(std::string(text)));
}

std::size_t DisplayWidth(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 character, those not of the form 10xxxxxx, so a
  // two-byte letter counts once.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

}  // namespace kt4::cli
