/*
 * Keeps the record of the changes kt4ctl sends and turns recorded changes back into words for a
 * person. A command gets a JournalChoice, builds a ChangeRecord from it, calls Begin with the
 * run's entries before it sends, and then calls Outcome with the ids those entries received.
 * ReadJournal goes the other way, from the file to a History. The text functions build on one
 * another: TellChange joins BeforeText, AfterText and OutcomeText, and the first two rest on the
 * settings texts. The ChangeRecords of a process share one mutex, held only while a journal call
 * appends.
 */
#include "cli/change_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

// The runs of one process append one at a time: the USB commands on several adapters record from a
// thread each, and their files' locks would otherwise make them wait for each other.
std::mutex& AppendMutex() {
  // A static inside a function is built on the first call, and the language makes that first call
  // safe for several threads at once, so the adapters' threads need no setup step.
  static std::mutex mutex;
  return mutex;
}

std::string Known(const std::optional<std::string>& value) {
  return value ? *value : "?";
}

// The texts come back marked but not translated, so the caller passes them through Tr, as
// ReadJournal does. The switch has no default, which lets a compiler warn when a new kind has no
// text here.
const char* DamageText(journal::DamageKind kind) {
  switch (kind) {
    case journal::DamageKind::kNotUtf8:
      return TrMark("not UTF-8 text");
    case journal::DamageKind::kNotJson:
      return TrMark("not a JSON object");
    case journal::DamageKind::kNotARecord:
      return TrMark("not a change or its outcome");
    case journal::DamageKind::kTooLong:
      return TrMark("too long");
    case journal::DamageKind::kUnfinished:
      return TrMark("cut short (a write that did not end)");
    case journal::DamageKind::kDuplicateId:
      return TrMark("a second change with an id already read");
  }
  return "";
}

}  // namespace

JournalChoice ChooseJournal(const ParsedArgs& parsed, const std::string& command, std::ostream& err) {
  if (parsed.Has(kNoJournalOption.name)) {
    err << "kt4ctl " << command << ": "
        << Tr("--no-journal: this change is not recorded in the journal of changes; kt4ctl history will not "
              "show it and kt4ctl undo cannot put it back")
        << '\n';
    // The path can stay empty here because Begin looks at `on` before it looks at the path.
    return {false, std::nullopt};
  }
  // A missing folder is not reported here but in Begin, so a command that ends up with no entries
  // to record does not fail for it.
  return {true, journal::DefaultPath()};
}

ChangeRecord::ChangeRecord(const JournalChoice& choice, std::string command)
    : choice_(choice), command_(std::move(command)) {}

bool ChangeRecord::Begin(std::span<journal::Entry> entries, std::ostream& err) {
  // This test comes before the path check and before journal_ is made. A run without entries
  // therefore succeeds even with no folder known, and Outcome then finds no journal and does
  // nothing.
  if (!choice_.on || entries.empty()) {
    return true;
  }
  if (!choice_.path) {
    err << "kt4ctl " << command_ << ": "
        << Tr("nothing was sent: the journal of changes has no folder (neither XDG_STATE_HOME nor a home "
              "folder is known); --no-journal sends without recording the change")
        << '\n';
    return false;
  }
  // Made at the first Begin that has entries and kept for later ones; Outcome takes its presence
  // as the sign that there is something to write to.
  if (!journal_) {
    journal_.emplace(*choice_.path);
  }
  std::optional<journal::Error> error;
  {
    // The inner block ends the lock with the append, so a thread that is printing its error does
    // not hold up the others.
    std::lock_guard lock(AppendMutex());
    error = journal_->BeginRun(entries);
  }
  if (error) {
    err << "kt4ctl " << command_ << ": "
        << TrFill(
               "nothing was sent: the journal of changes %s cannot be written: %s; --no-journal sends "
               "without recording the change",
               {Printable(error->path), JournalErrorText(*error)})
        << '\n';
    // journal_ stays set after a failed write, so Outcome would still try to append. The caller
    // has to stop at false.
    return false;
  }
  return true;
}

void ChangeRecord::Outcome(const std::string& id, const journal::Outcome& outcome, std::ostream& err) {
  // An entry without an id has no recorded change that an outcome could belong to.
  if (!choice_.on || !journal_ || id.empty()) {
    return;
  }
  std::optional<journal::Error> error;
  {
    std::lock_guard lock(AppendMutex());
    error = journal_->RecordOutcome(id, outcome);
  }
  // Each later outcome is still tried after a failure; the flag silences only the repeated
  // warning.
  if (error && !outcome_warned_) {
    outcome_warned_ = true;
    err << "kt4ctl " << command_ << ": "
        << TrFill(
               "warning: the journal of changes %s cannot be written: %s; kt4ctl history shows the "
               "outcome as unknown",
               {Printable(error->path), JournalErrorText(*error)})
        << '\n';
  }
}

// The match is exact: "Done" gives nullopt just as an unlisted word does.
std::optional<journal::NetworkResult> NetworkResultOf(std::string_view word) {
  if (word == "done") {
    return journal::NetworkResult::kDone;
  }
  if (word == "refused") {
    return journal::NetworkResult::kRefused;
  }
  if (word == "no-reply") {
    return journal::NetworkResult::kNoReply;
  }
  return std::nullopt;
}

// The fixed texts are already translated here, unlike those of DamageText, so callers insert the
// result as it is.
std::string JournalErrorText(const journal::Error& error) {
  switch (error.kind) {
    case journal::Error::Kind::kSystem:
      return error.SystemText();
    case journal::Error::Kind::kNotRegularFile:
      return Tr("it is not a regular file");
    case journal::Error::Kind::kNotRecordable:
      return Tr("a change could not be written as a line of it");
  }
  return "";
}

// *status is written only on the two paths that return nullopt; after a success it holds whatever
// the caller put there.
std::optional<journal::History> ReadJournal(const std::string& command, const journal::Filter& filter,
                                            std::ostream& err, int* status) {
  const std::optional<std::string> path = journal::DefaultPath();
  if (!path) {
    err << "kt4ctl " << command << ": "
        << Tr("the journal of changes has no folder: neither XDG_STATE_HOME nor a home folder is known")
        << '\n';
    *status = kExitUsage;
    return std::nullopt;
  }
  journal::History history = journal::ReadHistory(*path, filter);
  for (const journal::Damage& damage : history.damage) {
    err << "kt4ctl " << command << ": "
        << TrFill("warning: %s:%s: a damaged line was skipped (%s)",
                  {Printable(damage.path), std::to_string(damage.line), Tr(DamageText(damage.kind))})
        << '\n';
  }
  // damaged_lines is the full count, while `damage` may hold details of fewer lines. With 25
  // damaged and 20 described, the message says 5 more. The comparison also keeps the unsigned
  // subtraction below from wrapping around.
  if (history.damaged_lines > history.damage.size()) {
    const std::size_t more = history.damaged_lines - history.damage.size();
    err << "kt4ctl " << command << ": "
        << TrFillPlural("warning: %s more damaged line was skipped",
                        "warning: %s more damaged lines were skipped", more, {std::to_string(more)})
        << '\n';
  }
  // Looked at last, so the warnings about damaged lines come out even when reading then failed.
  if (history.error) {
    err << "kt4ctl " << command << ": "
        << TrFill("the journal of changes %s cannot be read: %s",
                  {Printable(history.error->path), JournalErrorText(*history.error)})
        << '\n';
    *status = kExitUsage;
    return std::nullopt;
  }
  return history;
}

journal::NetworkSettings ReportedNetworkSettings(const AddpDevice& device) {
  // A value counts only when its bit in `fields` is set. Without the bit the result is nullopt,
  // which keeps "not reported" apart from a reported 0.0.0.0.
  auto field = [&](std::uint32_t bit, std::uint32_t value) {
    return (device.fields & bit) != 0 ? std::optional<net::Ipv4>(value) : std::nullopt;
  };
  // Three results are possible: nullopt when the reply has no DHCP field, true for the value 1,
  // and false for every other reported value.
  const std::optional<bool> dhcp =
      (device.fields & kAddpFieldDhcp) != 0 ? std::optional<bool>(device.dhcp == 1) : std::nullopt;
  return journal::ReportedSettings(dhcp, field(kAddpFieldIp, device.ip),
                                   field(kAddpFieldNetmask, device.netmask),
                                   field(kAddpFieldGateway, device.gateway));
}

std::string NetworkSettingsText(const journal::NetworkSettings& settings) {
  // With DHCP the addresses are left out even if they are known. A missing mode does not compare
  // equal, so it falls through to the full form and prints as "?".
  if (settings.mode == journal::kModeDhcp) {
    return journal::kModeDhcp;
  }
  return TrFill("%s %s mask %s gateway %s",
                {Known(settings.mode), Known(settings.ip), Known(settings.mask), Known(settings.gateway)});
}

std::string UsbSettingsText(const journal::UsbSettings& settings) {
  std::string text;
  // values and kUsbKeys share one index, so position i must mean the same setting in both. The
  // text follows the order of kUsbKeys and stays empty when no value is known.
  for (std::size_t i = 0; i < journal::kUsbKeys.size(); ++i) {
    if (settings.values[i]) {
      text += (text.empty() ? "" : ", ") + std::string(journal::kUsbKeys[i]) + '=' + *settings.values[i];
    }
  }
  return text;
}

std::string BeforeText(const journal::Entry& entry) {
  if (const auto* network = std::get_if<journal::NetworkWrite>(&entry.write)) {
    return network->before ? NetworkSettingsText(*network->before) : Tr("(not recorded)");
  }
  // Anything that is not a network write is taken as a USB write; std::get throws
  // std::bad_variant_access if it is neither. Another kind of write would need its own branch here
  // and in AfterText.
  const auto& usb = std::get<journal::UsbWrite>(entry.write);
  return usb.before ? UsbSettingsText(*usb.before) : Tr("(not recorded)");
}

std::string AfterText(const journal::Entry& entry) {
  if (const auto* network = std::get_if<journal::NetworkWrite>(&entry.write)) {
    return NetworkSettingsText(network->after);
  }
  return UsbSettingsText(std::get<journal::UsbWrite>(entry.write).after);
}

std::optional<std::string> OutcomeText(const std::optional<journal::Outcome>& outcome) {
  if (!outcome) {
    return std::nullopt;
  }
  if (const auto* network = std::get_if<journal::NetworkResult>(&*outcome)) {
    return journal::ResultName(*network);
  }
  const auto& usb = std::get<journal::UsbResult>(*outcome);
  std::string each;
  bool all_written = true;
  for (std::size_t i = 0; i < usb.settings.size(); ++i) {
    // A setting without a result is left out of the text and does not prevent the short form
    // below.
    if (!usb.settings[i]) {
      continue;
    }
    all_written = all_written && *usb.settings[i] == journal::SettingResult::kWritten;
    each += (each.empty() ? "" : ", ") + std::string(journal::kUsbKeys[i]) + ' ' +
            journal::ResultName(*usb.settings[i]);
  }
  // Results of written for ip and refused for dhcp give "ip written, dhcp refused"; when both were
  // written, the single word "written" stands for the list.
  return all_written ? std::string(journal::ResultName(journal::SettingResult::kWritten)) : each;
}

void TellChange(const journal::Change& change, const std::string& command, std::ostream& err) {
  // OutcomeText leaves the wording of an unknown outcome to its caller, which is why the words for
  // it are chosen below.
  const std::optional<std::string> result = OutcomeText(change.outcome);
  err << "kt4ctl " << command << ": "
      << TrFill("change %s of %s (%s): %s → %s, %s",
                {change.entry.id, journal::FormatTime(change.entry.time),
                 journal::ProgramName(change.entry.program), Printable(BeforeText(change.entry)),
                 Printable(AfterText(change.entry)), result ? *result : Tr("outcome unknown")})
      << '\n';
}

std::string UndoImpossibleText(const journal::UndoPlan& plan, const journal::Change& change) {
  // road() picks which alternative std::get reads, so the two have to agree, or std::get throws.
  const bool recorded = change.entry.road() == journal::Road::kNetwork
                            ? std::get<journal::NetworkWrite>(change.entry.write).before.has_value()
                            : std::get<journal::UsbWrite>(change.entry.write).before.has_value();
  // Tested before the missing keys: with no previous settings at all, a list of what they lack
  // would explain nothing.
  if (!recorded) {
    return Tr(
        "the change recorded no previous settings (the converter did not answer when it was made), so "
        "there is nothing to put back");
  }
  std::string keys;
  for (const char* key : plan.missing) {
    keys += (keys.empty() ? "" : ", ") + std::string(key);
  }
  return TrFill("the previous settings that the change recorded lack what a write would send: %s", {keys});
}

void TellUndoPlan(const journal::UndoPlan& plan, const std::string& converter, const std::string& now,
                  const std::string& command, std::ostream& err) {
  const std::string start = "kt4ctl " + command + ": ";
  switch (plan.standing) {
    case journal::Standing::kAfter:
      err << start
          << TrFill("%s reports the settings the change sent: sending the previous ones undoes it",
                    {converter})
          << '\n';
      break;
    case journal::Standing::kBefore:
      err << start
          << TrFill(
                 "%s still reports the settings from before the change (it takes a change when it restarts): "
                 "sending them replaces the pending change",
                 {converter})
          << '\n';
      break;
    // These standings print nothing by themselves; the sentences that fit them are those of the
    // doubts kChangedSince and kNoCurrent.
    case journal::Standing::kOther:
    case journal::Standing::kNotKnown:
      break;
  }
  // Each case writes its sentence without a line end, and the one after the switch closes it. A
  // new doubt without a case would print an empty line.
  for (journal::Doubt doubt : plan.doubts) {
    switch (doubt) {
      case journal::Doubt::kChangedSince:
        err << start << TrFill("%s reports other settings now (%s): it was changed since", {converter, now});
        break;
      case journal::Doubt::kNoCurrent:
        err << start << TrFill("%s did not report the settings it holds now", {converter});
        break;
      case journal::Doubt::kOutcomeUnknown:
        err << start << Tr("the program that made the change ended before it knew how the change ended");
        break;
      case journal::Doubt::kRefused:
        err << start << Tr("the converter refused the change");
        break;
      case journal::Doubt::kIncomplete:
        err << start << Tr("some setting of the change was not sent, or not confirmed");
        break;
    }
    err << '\n';
  }
}

bool AskYes(const std::string& question, bool yes, const std::string& command, std::ostream& err) {
  if (yes) {
    return true;
  }
  // Asked at the terminal, as a password is: standard error may go to a log.
  const int tty = ::isatty(STDIN_FILENO) == 1 ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // -1 stands both for standard input that is not a terminal and for a /dev/tty that did not open;
  // either way nobody can be asked.
  if (tty < 0) {
    err << "kt4ctl " << command << ": " << question << ' '
        << Tr("Answered no: standard input is not a terminal to ask on (--yes answers yes)") << '\n';
    return false;
  }
  // The prompt goes straight to the terminal's descriptor, past this stream's buffer. Without the
  // flush, earlier messages could appear after the question.
  err.flush();
  const std::string prompt = "kt4ctl " + command + ": " + question + ' ' + Tr("[y/N] ");
  std::string answer;
  // If the prompt cannot be written, nothing is read and the empty answer counts as no.
  if (WriteAll(tty, prompt)) {
    char c = 0;
    while (true) {
      const ssize_t count = ::read(tty, &c, 1);
      // A signal that interrupts the read is not an answer, so the read is tried again.
      if (count < 0 && errno == EINTR) {
        continue;
      }
      // End of input or a read error ends the answer like a line end does, and what was typed
      // before it still counts.
      if (count != 1 || c == '\n') {
        break;
      }
      // Only the first 16 characters are kept, but the loop reads on to the line end, so the rest
      // of a long line is not left over for a later question.
      if (answer.size() < 16) {
        answer += c;
      }
    }
  }
  ::close(tty);
  // Only the end is trimmed: "yes " is a yes, while " yes" is not.
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
    answer.pop_back();
  }
  // The answers of either language.
  return EqualsIgnoringCase(answer, "y") || EqualsIgnoringCase(answer, "yes") ||
         EqualsIgnoringCase(answer, "t") || EqualsIgnoringCase(answer, "tak");
}

}  // namespace kt4::cli
