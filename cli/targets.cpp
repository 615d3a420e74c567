/*
 * Turns a command's MAC arguments or a list file into targets, all or nothing: one bad argument or
 * row leaves the caller without any. A file's bytes come from ReadListFile, pass through
 * ParseMacListText, MarkRepeatedMacs and AllRowsValid in that order, and become targets once the
 * checks have passed. MacArguments, TargetsFromFile and ReadListFile report a failure on the error
 * stream, set the exit status and return nullopt, so a caller has only to pass the status on.
 */
#include "cli/targets.h"

#include <unistd.h>

#include <cerrno>

#include "cli/apply_file.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"
#include "platform/base/safe_open.h"

namespace kt4::cli {

namespace {

// An address list of a whole site is a few kilobytes; this is not one.
constexpr std::size_t kMaxListFileBytes = 4 * 1024 * 1024;

bool IsEveryConverter(const Mac& mac) {
  return mac == kEveryConverter;
}

// Names each invalid row of `path` on `err` and the count at the end: the whole list is refused then.
// True when every row is valid.
bool AllRowsValid(const std::vector<MacRow>& rows, const std::string& path, const std::string& command,
                  std::ostream& err) {
  std::size_t invalid = 0;
  for (const MacRow& row : rows) {
    if (!row.invalid.empty()) {
      err << "kt4ctl " << command << ": " << TrFill("%s line %s: ", {path, std::to_string(row.line)})
          << row.invalid << '\n';
      ++invalid;
    }
  }
  if (invalid > 0) {
    err << "kt4ctl " << command << ": " << InvalidRowsText(invalid, rows.size(), false) << '\n';
  }
  return invalid == 0;
}

}  // namespace

std::optional<std::vector<Target>> MacArguments(const ParsedArgs& parsed, std::ostream& err,
                                                const std::string& command, int* status) {
  const std::vector<std::string>& texts = parsed.positional();
  if (texts.empty()) {
    *status = UsageError(err, command, Tr("give one or more MAC addresses"));
    return std::nullopt;
  }
  std::vector<Target> targets;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::optional<Mac> mac = net::ParseMac(texts[i]);
    if (!mac) {
      *status = UsageError(err, command, Tr("not a MAC address: ") + QuotedValue(texts[i]));
      return std::nullopt;
    }
    if (IsEveryConverter(*mac)) {
      *status = UsageError(err, command, Tr("ff:ff:ff:ff:ff:ff means every converter; name one"));
      return std::nullopt;
    }
    if (const std::string problem = ConverterMacProblem(*mac); !problem.empty()) {
      *status = UsageError(err, command, problem);
      return std::nullopt;
    }
    // Each earlier argument has pushed one target, so j counts arguments and targets alike. If the
    // first and the third MAC are equal, i is 2 and j is 0, and the message names arguments 1 and
    // 3. The parsed values are compared, not the texts as typed.
    for (std::size_t j = 0; j < i; ++j) {
      if (targets[j].mac == *mac) {
        *status = UsageError(err, command,
                             TrFill("%s is named twice (arguments %s and %s); name each converter once",
                                    {MacText(*mac), std::to_string(j + 1), std::to_string(i + 1)}));
        return std::nullopt;
      }
    }
    targets.push_back({0, *mac});
  }
  return targets;
}

std::optional<std::vector<Target>> TargetsFromFile(const std::string& path, const std::string& command,
                                                   std::ostream& err, int* status) {
  std::optional<std::string> bytes = ReadListFile(path, command, err, status);
  if (!bytes) {
    return std::nullopt;
  }
  MacListFile file = ParseMacListText(*bytes);
  *status = kExitUsage;
  // The status is set ahead of the checks so that each return below carries it. It stays
  // kExitUsage when the list is good, so a caller must go by the returned optional.
  if (!file.problem.empty()) {
    err << "kt4ctl " << command << ": " << path << ' ' << file.problem << '\n';
    return std::nullopt;
  }
  std::vector<MacRow>& rows = file.rows;
  // Has to come before AllRowsValid: a repeat is refused as an invalid row only once it is marked,
  // and unmarked it would become two targets for one converter.
  MarkRepeatedMacs(rows);
  // Tested by itself because AllRowsValid finds no bad row in an empty list and would let it
  // through as zero targets.
  if (rows.empty()) {
    err << "kt4ctl " << command << ": " << TrFill("%s holds no rows", {path}) << '\n';
    return std::nullopt;
  }
  if (!AllRowsValid(rows, path, command, err)) {
    return std::nullopt;
  }
  std::vector<Target> targets;
  for (const MacRow& row : rows) {
    targets.push_back({row.line, row.mac});
  }
  return targets;
}

std::string InvalidRowsText(std::size_t invalid, std::size_t rows, bool dry_run) {
  const std::string counts[] = {std::to_string(invalid), std::to_string(rows)};
  // The verb follows the invalid rows, the noun the file's: a file of one row has its own sentence.
  if (rows == 1) {
    return dry_run ? TrFill("%s of %s row is invalid; nothing would be sent", {counts[0], counts[1]})
                   : TrFill("%s of %s row is invalid; nothing was sent", {counts[0], counts[1]});
  }
  return dry_run
             ? TrFillPlural("%s of %s rows is invalid; nothing would be sent",
                            "%s of %s rows are invalid; nothing would be sent", invalid,
                            {counts[0], counts[1]})
             : TrFillPlural("%s of %s rows is invalid; nothing was sent",
                            "%s of %s rows are invalid; nothing was sent", invalid, {counts[0], counts[1]});
}

std::optional<std::string> ReadListFile(const std::string& path, const std::string& command,
                                        std::ostream& err, int* status) {
  *status = kExitUsage;
  const OpenedForReading opened = OpenForReading(path, ReadableKinds::kRegularOrPipe);
  if (opened.fd < 0) {
    // An error number, when there is one, wins over the wrong kind, so the system's own reason is
    // shown.
    err << "kt4ctl " << command << ": "
        << TrFill("cannot read %s: %s",
                  {path, opened.wrong_kind && opened.error == 0 ? Tr("not a regular file or a pipe")
                                                                : ErrorText(opened.error)})
        << '\n';
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(opened.fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // A failure after some good reads drops what came so far: a list cut short could pass for a
    // shorter valid one.
    if (count < 0) {
      err << "kt4ctl " << command << ": " << TrFill("cannot read %s: %s", {path, ErrorText(errno)}) << '\n';
      ::close(opened.fd);
      return std::nullopt;
    }
    // Zero is the end of a file, or of a pipe that its writers have closed. An empty file thus
    // gives an empty string, not nullopt.
    if (count == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    // A pipe has no size to ask for beforehand, so the limit is tested on what has arrived.
    // Exactly 4194304 bytes pass. As the test follows each append, the string can go over the
    // limit by at most one buffer, 4096 bytes, before it is refused.
    if (bytes.size() > kMaxListFileBytes) {
      err << "kt4ctl " << command << ": "
          << TrFill("%s is larger than %s MB: not a list of converters",
                    {path, std::to_string(kMaxListFileBytes / (1024 * 1024))})
          << '\n';
      ::close(opened.fd);
      return std::nullopt;
    }
  }
  ::close(opened.fd);
  return bytes;
}

}  // namespace kt4::cli
