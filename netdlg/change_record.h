// One change that a dialog sends to a converter, recorded in the journal of changes (journal/journal.h)
// before anything of it leaves, and its outcome once it is known. The IP settings dialog and the USB
// dialog record their writes through it, so that both ask the same question when the journal cannot be
// written.
#pragma once

#include <memory>
#include <string>

#include "journal/entry.h"
#include "journal/journal.h"
#include "platform/ui/dialog.h"

class ChangeRecord {
 public:
  ChangeRecord();
  ~ChangeRecord();
  ChangeRecord(const ChangeRecord&) = delete;
  ChangeRecord& operator=(const ChangeRecord&) = delete;

  // Writes `entry` to the user's journal (its id and time given there), on disk when this returns. When
  // the journal cannot be written, `owner` asks whether to send the change without a record, naming the
  // journal's path and why; "Nie", the default, sends nothing. True when the change may be sent:
  // recorded, or "Tak". One entry per record.
  bool Begin(kt4::ui::Dialog& owner, kt4::journal::Entry entry);
  // Appends the change's outcome; nothing when it went out without a record. An outcome that cannot be
  // appended leaves the entry reading "outcome unknown", which is what the journal then knows.
  void Finish(const kt4::journal::Outcome& outcome);

 private:
  std::unique_ptr<kt4::journal::Journal> journal_;
  std::string id_;
};

// Why the journal could not be written or read, as the dialogs say it: the system's text for the error,
// or, for an error of no system call, its reason.
std::string JournalErrorReason(const kt4::journal::Error& error);
// The question asked when the journal at `error.path` cannot be written: the path and the reason.
std::string JournalQuestion(const kt4::journal::Error& error);
