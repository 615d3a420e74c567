// kt4ctl's side of the journal of changes (journal/journal.h): the commands that change converters (set,
// apply, usb set, usb load and the undos) record each change before its first byte leaves, and its
// outcome once it is known; history and the undos read it back. A change that cannot be recorded is not
// made, unless --no-journal was given.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addp/addp.h"
#include "cli/args.h"
#include "journal/journal.h"
#include "journal/undo.h"

namespace kt4::cli {

inline constexpr OptionSpec kNoJournalOption{"--no-journal", false};

// Whether a command records its changes, and where: chosen once per command, on its main thread.
struct JournalChoice {
  bool on = true;
  std::optional<std::string> path;  // nullopt while on: no home folder is known (Begin then refuses)
};

// --no-journal turns the journal off, and standard error says so; otherwise the user's journal.
JournalChoice ChooseJournal(const ParsedArgs& parsed, const std::string& command, std::ostream& err);

// The journal of one run of a command: all the entries of the run at once, then their outcomes. One
// thread; the USB commands on several adapters make one per adapter.
class ChangeRecord {
 public:
  ChangeRecord(const JournalChoice& choice, std::string command);

  bool on() const { return choice_.on; }
  // Records the run's entries (each gets its id) before anything of the run is sent. True when they are
  // on disk, or the journal is off. False after a message on `err` naming the journal's path and the
  // system's error: nothing of the run may be sent.
  bool Begin(std::span<journal::Entry> entries, std::ostream& err);
  // The outcome of the entry with `id` (an entry of Begin's; nothing when the journal is off). A failure
  // is a warning on `err`, once per run: the change was made, and history shows its outcome as unknown.
  void Outcome(const std::string& id, const journal::Outcome& outcome, std::ostream& err);

 private:
  JournalChoice choice_;
  std::string command_;
  std::optional<journal::Journal> journal_;
  bool outcome_warned_ = false;
};

// A network request's outcome word (RequestOutcome::result) as the journal records it: done, refused and
// no-reply; nullopt for the others (two converters answered: which one took it is not known).
std::optional<journal::NetworkResult> NetworkResultOf(std::string_view word);

// Why the journal at `error.path` failed, for a message: the system's words, or this program's.
std::string JournalErrorText(const journal::Error& error);

// The history of the journal (of `filter`'s converter): damaged lines are warned of on `err`
// ("PATH:LINE: ...") and skipped. nullopt after a message when no journal path is known or the file could
// not be read (*status kExitUsage); what a damaged file still holds is read.
std::optional<journal::History> ReadJournal(const std::string& command, const journal::Filter& filter,
                                            std::ostream& err, int* status);

// The settings a discovery reply reports, as the journal records them.
journal::NetworkSettings ReportedNetworkSettings(const AddpDevice& device);

// Recorded settings for a person: "static 10.0.0.5 mask 255.255.255.0 gateway 10.0.0.1", "dhcp" ("?"
// for a value not known); on the USB road "ip=..., submask=..., ..." with the values that are known.
std::string NetworkSettingsText(const journal::NetworkSettings& settings);
std::string UsbSettingsText(const journal::UsbSettings& settings);
// The `before` or `after` of an entry in those words; "(not recorded)" for a `before` of null.
std::string BeforeText(const journal::Entry& entry);
std::string AfterText(const journal::Entry& entry);
// The outcome in kt4ctl's words: "done", ..., or on the USB road "written" when every setting of the
// write was, else each setting's ("ip written, dhcp refused, speed not sent"); nullopt when unknown.
std::optional<std::string> OutcomeText(const std::optional<journal::Outcome>& outcome);

// One line on `err` for the change an undo puts back: "change ID of TIME (PROGRAM): BEFORE → AFTER, RESULT".
void TellChange(const journal::Change& change, const std::string& command, std::ostream& err);
// Why an undo is not possible (plan.possible is false), for a message.
std::string UndoImpossibleText(const journal::UndoPlan& plan, const journal::Change& change);
// What an undo plan says on `err`: where the converter stands (`converter` names it, `now` is what it
// reports now, for a person), and each doubt, a line each.
void TellUndoPlan(const journal::UndoPlan& plan, const std::string& converter, const std::string& now,
                  const std::string& command, std::ostream& err);

// Asks the person at the terminal `question`, on the terminal (/dev/tty, as a password is asked for):
// true for yes ("y", "yes", "t", "tak"). With `yes` (--yes) the answer is yes without asking. Without a
// terminal on standard input the answer is no, and standard error says why.
bool AskYes(const std::string& question, bool yes, const std::string& command, std::ostream& err);

}  // namespace kt4::cli
