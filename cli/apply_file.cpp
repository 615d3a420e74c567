/*
 * Turns the CSV text of an apply file or of a MAC list into rows, and describes those rows for
 * messages and comparison. ParseApplyText and ParseMacListText both start with SplitLines, which
 * numbers the lines, cuts them into fields with SplitCsvLine and sets a header aside; ReadHeader
 * then turns that header into column positions. A bad header sets the file's `problem` and ends
 * the parse without rows. A bad row keeps its place and line number with the reason in `invalid`,
 * and the rows after it are still read. Further functions put a row's settings beside those a
 * converter reported.
 */
#include "cli/apply_file.h"

#include <cstdio>
#include <initializer_list>

#include "cli/args.h"
#include "cli/common.h"
#include "cli/format.h"

namespace kt4::cli {

namespace {

// The columns apply reads, as a header names them; without a header a row has them in this order.
constexpr std::array<const char*, 5> kColumnNames = {"mac", "mode", "ip", "mask", "gateway"};
// The order matters: ParseApplyRow and DifferingSettings index arrays of their own in step with
// this one, and index 2 is the gateway, the one address that may be blank.
constexpr std::array<const char*, 3> kAddressNames = {"ip", "mask", "gateway"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Gives nullopt when a quote stays open or text follows a closing quote. Blanks around a field are
// dropped, those inside quotes are kept. The line `a , "b,""c",` gives three fields: `a`, then
// `b,"c`, then an empty one for the comma at the end.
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
        // A quoted value must close on its own line, since SplitLines has already cut the text at
        // each LF.
        if (i >= line.size()) {
          return std::nullopt;
        }
        if (line[i] == '"') {
          // Tested before the quote is taken as the closing one: a doubled quote is one quote of
          // the value.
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
      // A quote further inside an unquoted field is an ordinary character here. After a comma at
      // the end `i` equals the line's size, which find and substr accept, and the field is empty.
      std::size_t end = line.find(',', i);
      field = std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      while (!field.empty() && IsBlank(field.back())) {
        field.pop_back();
      }
      i = end == std::string_view::npos ? line.size() : end;
    }
    fields.push_back(std::move(field));
    field.clear();
    // Checked before the comma is skipped, so that a comma in last place starts one more round and
    // yields its empty field.
    if (i >= line.size()) {
      return fields;
    }
    ++i;  // the comma
  }
}

namespace {

// The MAC of a row's mac field into `mac`; the reason when it is none.
std::string ReadMacField(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  if (text.empty()) {
    return Tr("mac missing");
  }
  std::optional<std::array<std::uint8_t, 6>> parsed = net::ParseMac(text);
  if (!parsed) {
    return Tr("mac: not a MAC address: ") + QuotedValue(text);
  }
  // `mac` is written only after this last check, so a refused field leaves it as it was.
  if (*parsed == kEveryConverter) {
    return Tr("mac: ff:ff:ff:ff:ff:ff means every converter");
  }
  mac = *parsed;
  return "";
}

// A line of a file as rows see it: its number and its fields, nullopt when its quotes are broken.
struct FileLine {
  // Counted from 1 over all lines, blank and # lines included, so that it matches what an editor
  // shows.
  int number;
  std::optional<std::vector<std::string>> fields;
};

struct FileLines {
  // Set only when the line's fields could be split; ReadHeader reads them without checking.
  std::optional<FileLine> header;
  std::vector<FileLine> rows;
};

bool IsColumnName(const std::string& field) {
  return std::any_of(kColumnNames.begin(), kColumnNames.end(),
                     [&](const char* name) { return EqualsIgnoringCase(field, name); });
}

// The lines of a file that are rows, and its header. Lines end in LF or CR LF; a byte order mark at the
// start is dropped; empty lines and lines starting with # are not rows; a first row that holds a
// column name is the header.
FileLines SplitLines(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());  // some spreadsheets write it
  }
  FileLines lines;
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
    // The untrimmed line is split, as SplitCsvLine drops outer blanks itself; `trimmed` only
    // serves the test for empty and # lines.
    std::optional<std::vector<std::string>> fields = SplitCsvLine(line);
    // One known name is enough. Only the first line that is not blank or a # line can be the
    // header; if its quotes are broken it becomes a row, and no later line is taken as the header.
    const bool header = first && fields && std::any_of(fields->begin(), fields->end(), IsColumnName);
    first = false;
    if (header) {
      lines.header = FileLine{number, std::move(fields)};
    } else {
      lines.rows.push_back({number, std::move(fields)});
    }
  }
  return lines;
}

// The columns a header names; `needed` must be among them. Sets `problem` for a header that lacks one
// or names one twice.
ApplyColumns ReadHeader(const FileLine& header, std::initializer_list<const char*> needed,
                        std::string& problem) {
  // -1 marks a column the header does not name. The last value counts all the header's fields,
  // unknown names too, and ParseApplyRow measures a row's length against it.
  ApplyColumns columns{-1, -1, -1, -1, -1, header.fields->size()};
  // In the order of kColumnNames, as one index serves both.
  int* places[] = {&columns.mac, &columns.mode, &columns.ip, &columns.mask, &columns.gateway};
  const std::string where = Tr("line ") + std::to_string(header.number) + ": ";
  for (std::size_t i = 0; i < header.fields->size(); ++i) {
    for (std::size_t name = 0; name < kColumnNames.size(); ++name) {
      if (!EqualsIgnoringCase((*header.fields)[i], kColumnNames[name])) {
        continue;
      }
      // A place already set means a second column of that name: `mac,mode,MAC` is reported with
      // columns 1 and 3, counted from 1.
      if (*places[name] >= 0) {
        problem = where + Tr("the header names the column ") + kColumnNames[name] + Tr(" twice (columns ") +
                  std::to_string(*places[name] + 1) + Tr(" and ") + std::to_string(i + 1) + ")";
        return columns;
      }
      *places[name] = static_cast<int>(i);
    }
  }
  for (const char* name : needed) {
    // Compares the text, not the pointers. Each needed name must be one of kColumnNames, because
    // the position found indexes `places`.
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(kColumnNames.begin(), kColumnNames.end(),
                     [&](const char* column) { return std::string_view(column) == name; }) -
        kColumnNames.begin());
    if (*places[at] < 0) {
      problem = where + Tr("the header names no ") + name + Tr(" column");
      return columns;
    }
  }
  return columns;
}

constexpr const char* kBrokenQuotes = TrMark("a quote is not closed, or text follows a closing quote");

}  // namespace

// Stops at the first thing wrong and leaves its reason in `invalid`, which stays empty for a row
// that can be read.
ApplyRow ParseApplyRow(int line_number, const std::vector<std::string>& fields, const ApplyColumns& columns) {
  ApplyRow row;
  row.line = line_number;
  // A column the header lacks and a row too short for it both read as an empty field.
  auto field = [&](int column) {
    return column >= 0 && static_cast<std::size_t>(column) < fields.size()
               ? fields[static_cast<std::size_t>(column)]
               : std::string();
  };
  // Under a header of 5 columns, a sixth field with text makes the row invalid, since a stray
  // comma may have shifted its values. Empty extra fields pass.
  for (std::size_t i = columns.named; columns.named > 0 && i < fields.size(); ++i) {
    if (!fields[i].empty()) {
      row.invalid = QuotedValue(fields[i]) + Tr(" in field ") + std::to_string(i + 1) +
                    Tr(", past the header's ") + std::to_string(columns.named) +
                    Tr(" columns (a value with an unquoted comma?)");
      return row;
    }
  }
  row.invalid = ReadMacField(field(columns.mac), row.mac);
  if (!row.invalid.empty()) {
    return row;
  }
  // Set before the other fields are read, so a row with a bad mode or address still tells which
  // converter it names.
  row.mac_read = true;
  const std::string mode = field(columns.mode);
  // Returns before the addresses are looked at, so a dhcp row may hold anything in those fields.
  if (EqualsIgnoringCase(mode, "dhcp")) {
    row.dhcp = true;
    return row;
  }
  if (!EqualsIgnoringCase(mode, "static")) {
    row.invalid = mode.empty() ? Tr("mode missing (static or dhcp)")
                               : Tr("mode: static or dhcp, not ") + QuotedValue(mode);
    return row;
  }
  const int places[] = {columns.ip, columns.mask, columns.gateway};
  std::uint32_t* values[] = {&row.ip, &row.mask, &row.gateway};
  for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
    const std::string text = field(places[i]);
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
  // The findings go to `issues` and not to `invalid`: the row itself was readable.
  row.issues = net::CheckStaticAddress(row.ip, row.mask, row.gateway);
  return row;
}

ApplyFile ParseApplyText(std::string_view text) {
  ApplyFile file;
  FileLines lines = SplitLines(text);
  // A reference, so the positions read from the header are also handed back in the file.
  ApplyColumns& columns = file.columns;
  if (lines.header) {
    columns = ReadHeader(*lines.header, {"mac", "mode"}, file.problem);
    if (!file.problem.empty()) {
      return file;
    }
  }
  for (const FileLine& line : lines.rows) {
    if (!line.fields) {
      ApplyRow row;
      row.line = line.number;
      row.invalid = Tr(kBrokenQuotes);
      file.rows.push_back(row);
      continue;
    }
    file.rows.push_back(ParseApplyRow(line.number, *line.fields, columns));
  }
  return file;
}

// Needs only the mac column and ignores the other fields, so an apply file with a header can serve
// as a MAC list too.
MacListFile ParseMacListText(std::string_view text) {
  MacListFile file;
  FileLines lines = SplitLines(text);
  ApplyColumns columns;
  if (lines.header) {
    columns = ReadHeader(*lines.header, {"mac"}, file.problem);
    if (!file.problem.empty()) {
      return file;
    }
  }
  for (const FileLine& line : lines.rows) {
    MacRow row;
    row.line = line.number;
    if (!line.fields) {
      row.invalid = Tr(kBrokenQuotes);
    } else {
      // A negative position would turn into a huge one here, fail the size test and read as a
      // missing mac.
      const auto at = static_cast<std::size_t>(columns.mac);
      row.invalid = ReadMacField(at < line.fields->size() ? (*line.fields)[at] : std::string(), row.mac);
    }
    file.rows.push_back(row);
  }
  return file;
}

std::string RepeatedMacText(const std::array<std::uint8_t, 6>& mac, int first_line) {
  // Six pairs of digits, five colons and the ending zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return Tr("mac ") + std::string(text) + Tr(": also on line ") + std::to_string(first_line) +
         Tr("; a run names each converter once");
}

std::vector<std::string> DescribeIssues(const ApplyRow& row) {
  return DescribeAddressIssues(row.issues, row.ip, row.mask, row.gateway, kAddressNames);
}

// Names the settings in which the device is not known to match the row. One the device did not
// report counts as differing: with equal mode, ip and mask but no gateway reported, the result is
// `gateway`. For a dhcp row only the mode is compared.
std::vector<std::string> DifferingSettings(const ApplyRow& row, const AddpDevice& device) {
  std::vector<std::string> differing;
  const bool mode_known = (device.fields & kAddpFieldDhcp) != 0;
  if (!mode_known || (device.dhcp == 1) != row.dhcp) {
    differing.emplace_back("mode");
  }
  if (row.dhcp) {
    return differing;
  }
  const std::uint32_t bits[] = {kAddpFieldIp, kAddpFieldNetmask, kAddpFieldGateway};
  const std::uint32_t reported[] = {device.ip, device.netmask, device.gateway};
  const std::uint32_t wanted[] = {row.ip, row.mask, row.gateway};
  for (std::size_t i = 0; i < kAddressNames.size(); ++i) {
    if ((device.fields & bits[i]) == 0 || reported[i] != wanted[i]) {
      differing.emplace_back(kAddressNames[i]);
    }
  }
  return differing;
}

std::string RowSettingsText(const ApplyRow& row) {
  if (row.dhcp) {
    return "dhcp";
  }
  return Tr("static ") + net::FormatIpv4(row.ip) + Tr(" mask ") + net::FormatIpv4(row.mask) +
         Tr(" gateway ") + net::FormatIpv4(row.gateway);
}

std::string ReportedSettingsText(const AddpDevice& device) {
  const bool mode_known = (device.fields & kAddpFieldDhcp) != 0;
  if (mode_known && device.dhcp == 1) {
    return "dhcp";
  }
  auto address = [&](std::uint32_t bit, std::uint32_t value) {
    return (device.fields & bit) != 0 ? net::FormatIpv4(value) : std::string("?");
  };
  return std::string(mode_known ? Tr("static ") : "? ") + address(kAddpFieldIp, device.ip) + Tr(" mask ") +
         address(kAddpFieldNetmask, device.netmask) + Tr(" gateway ") +
         address(kAddpFieldGateway, device.gateway);
}

}  // namespace kt4::cli
