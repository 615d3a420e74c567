/*
 * Turns results into lines on the error stream: link failures, stopped exchanges, gaps in a read,
 * the fate of each setting in a write, and problems found before sending. Some functions also
 * choose the exit status, so a caller can print and return in one step. Nothing here keeps state
 * or talks to the converter; each function works only from the result it is handed.
 * CheckBeforeSending is the exception in weight, since its status decides whether a write goes
 * ahead.
 */
#include "cli/usb_messages.h"

#include <optional>

#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "cli/usb_values.h"
#include "platform/base/messages.h"
#include "res/resource.h"
#include "res/strings.h"
#include "usb/texts/write_outcome.h"

namespace kt4::cli {

namespace {

// The line that names one problem of a configuration. `file`: the lines of the file it came from, when
// it came from one.
std::string ProblemText(const usb::ConfigProblem& problem, const usb::ConfigFileLines* file) {
  const std::string heading = SettingHeading(problem.setting);
  using Kind = usb::ConfigProblem::Kind;
  // Three kinds return a finished line from here. kUnusable leaves the switch, and the line at the
  // end takes its reason from problem.rule.
  switch (problem.kind) {
    case Kind::kMissing:
      // The file's lines are indexed by setting, and an empty slot means the file had no line for
      // it. A line that is there but gave no value, or a selection that came from no file, gets
      // the second wording.
      return file != nullptr && !(*file)[static_cast<std::size_t>(problem.setting)]
                 ? TrFill("%s: missing from the file", {heading})
                 : TrFill("%s: no value", {heading});
    case Kind::kNotAnAddress:
      return TrFill("%s: not an IPv4 address: %s", {heading, QuotedValue(problem.value)});
    case Kind::kUnknownChoice:
      return TrFill("%s: not one of the list's entries: %s", {heading, QuotedValue(problem.value)});
    case Kind::kUnusable:
      break;
  }
  return heading + " " + problem.value + ": " +
         res::AddressRuleText(problem.rule, res::Wording::kCommandLine);
}

}  // namespace

std::string Text(int string_id) {
  return res::LoadString(string_id);
}

void Say(std::ostream& err, const std::string& text) {
  // Printable gets the text alone, and the line end is added after it. The flush puts the message
  // out before the next console step, which may take a while.
  err << "kt4ctl: " << Printable(text) << '\n' << std::flush;
}

void SayLinkFailure(std::ostream& err, const usb::LinkFailure& failure) {
  Say(err, Text(res::IDS_CONNECTION_ERROR));
  if (failure.half_typed_line) {
    Say(err, Text(res::IDS_HALF_TYPED_LINE));
  }
}

int SayStop(std::ostream& err, usb::ExchangeStop stop, const usb::LinkFailure& failure) {
  // kNone, kRefused and kStopped print nothing here: WriteConfiguration prints a refusal's own
  // text, and the runner words a stop by signal. They still give kExitNoReply, so a caller that
  // wants another status must sort them out before calling.
  switch (stop) {
    case usb::ExchangeStop::kLoggedOut:
      Say(err, Text(res::IDS_CONSOLE_LOGGED_OUT));
      break;
    case usb::ExchangeStop::kLinkFailure:
      SayLinkFailure(err, failure);
      break;
    case usb::ExchangeStop::kUnconfirmed:
      err << Tr(
          "kt4ctl: the converter did not confirm the line (no prompt in time, or bytes no console "
          "prints)\n");
      break;
    case usb::ExchangeStop::kNoPrompt:
      Say(err, Text(res::IDS_CONNECTION_ERROR));
      break;
    case usb::ExchangeStop::kNone:
    case usb::ExchangeStop::kRefused:
    case usb::ExchangeStop::kStopped:
      break;
  }
  return kExitNoReply;
}

std::string MissingNames(const usb::ConfigRead& read) {
  std::string names;
  for (usb::Setting setting : read.Missing()) {
    // SettingHeading gives a plain C string, so one side has to be a std::string for + to join
    // them.
    names += std::string(names.empty() ? "" : ", ") + SettingHeading(setting);
  }
  return names;
}

void SayUnread(const usb::ConfigRead& read, std::ostream& err) {
  if (!read.Complete()) {
    err << Tr("kt4ctl: the converter's replies did not give: ") << MissingNames(read) << '\n';
  }
}

void ReportWriteOutcome(const usb::WriteResult& result, std::ostream& err) {
  for (usb::Setting setting : usb::kSettings) {
    const std::optional<res::SettingWritten> outcome = usb::WrittenAs(result, setting);
    if (!outcome) {
      continue;  // not part of the write
    }
    const char* name = SettingHeading(setting);
    err << "kt4ctl: " << res::WriteOutcomeLine(*outcome, name, res::Wording::kCommandLine) << '\n';
  }
  if (result.AnyHeld()) {
    err << "kt4ctl: " << res::WriteHeldAdvice(res::Wording::kCommandLine) << '\n';
  }
}

int CheckBeforeSending(const std::vector<usb::ConfigProblem>& problems, bool force,
                       const usb::ConfigFileLines* file, std::ostream& err, const std::string& command) {
  if (problems.empty()) {
    return kExitOk;
  }
  // A refusal outranks --force, so it is tested before force is looked at. The loop below still
  // names every problem first, so the user can mend them all in one go.
  const bool refused = usb::AnyRefusal(problems);
  for (const usb::ConfigProblem& problem : problems) {
    err << "kt4ctl " << command << ": " << ProblemText(problem, file) << '\n';
  }
  if (refused) {
    err << "kt4ctl " << command << Tr(": nothing was sent to the converter\n");
    return kExitUsage;
  }
  if (!force) {
    err << "kt4ctl " << command
        << Tr(": nothing was sent: with these addresses the converter cannot be reached on its network "
              "(--force sends them anyway)\n");
    return kExitUsage;
  }
  err << "kt4ctl " << command << Tr(": warning: sent as --force asks, although they cannot work\n");
  return kExitOk;
}

std::string FileFailureReason(const usb::FileResult& result) {
  // An error number of zero means the system reported no failure, so the fixed text stands in for
  // the system's.
  const std::string error =
      result.error != 0 ? ErrorText(result.error) : std::string(Tr("not a regular file"));
  switch (result.old_contents) {
    case usb::OldContents::kKept:
      break;
    case usb::OldContents::kRestored:
      return TrFill("%s; its earlier contents were restored", {error});
    case usb::OldContents::kNotRestored:
      return TrFill("%s; its earlier contents could not be restored", {error});
  }
  return error;
}

}  // namespace kt4::cli
