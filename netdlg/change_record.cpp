/*
 * Begin opens a journal, writes the entry and keeps the journal with the entry's id; Finish uses
 * both to attach the outcome, so it comes second. A null journal_ is the state that marks a change
 * without a record, and Finish then appends nothing. The free functions turn a journal error into
 * the text of the question Begin asks.
 */
#include "netdlg/change_record.h"

#include <cerrno>
#include <optional>
#include <span>
#include <utility>

#include "platform/ui/application.h"
#include "res/resource.h"
#include "res/strings.h"

namespace journal = kt4::journal;
namespace res = kt4::res;

ChangeRecord::ChangeRecord() = default;
ChangeRecord::~ChangeRecord() = default;

std::string JournalErrorReason(const journal::Error& error) {
  switch (error.kind) {
    case journal::Error::Kind::kSystem:
      return error.SystemText();
    case journal::Error::Kind::kNotRegularFile:
      return res::LoadString(res::IDS_JOURNAL_NOT_A_FILE);
    case journal::Error::Kind::kNotRecordable:
      return res::LoadString(res::IDS_JOURNAL_NOT_RECORDABLE);
  }
  return error.SystemText();
}

std::string JournalQuestion(const journal::Error& error) {
  return res::LoadString(res::IDS_JOURNAL_QUESTION, {error.path, JournalErrorReason(error)});
}

bool ChangeRecord::Begin(kt4::ui::Dialog& owner, journal::Entry entry) {
  journal_.reset();
  id_.clear();
  std::optional<journal::Error> error;
  if (std::optional<std::string> path = journal::DefaultPath()) {
    auto opened = std::make_unique<journal::Journal>(*path);
    // The span covers the by-value parameter, so the id given by BeginRun lands in this copy and
    // is read from it below.
    error = opened->BeginRun(std::span<journal::Entry>(&entry, 1));
    if (!error) {
      journal_ = std::move(opened);
      id_ = entry.id;
      return true;
    }
  } else {
    // No home folder is known: the journal has no place.
    error = journal::Error{journal::Error::Kind::kSystem, "$XDG_STATE_HOME/KT4Config/changes.jsonl", ENOENT};
  }
  // Both ways here have set error. A true result from this line leaves journal_ null.
  return owner.AskYesNo(JournalQuestion(*error), kt4::ui::kAppTitle, res::LoadString(res::IDS_YES),
                        res::LoadString(res::IDS_NO)) == kt4::ui::IDYES;
}

void ChangeRecord::Finish(const journal::Outcome& outcome) {
  if (journal_ != nullptr) {
    (void)journal_->RecordOutcome(id_, outcome);
  }
  // Dropping both makes a second Finish do nothing.
  journal_.reset();
  id_.clear();
}
