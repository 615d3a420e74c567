// The journal of changes: every write to a converter, by the window and by kt4ctl, recorded before it is
// sent, so that a change can be seen and put back, also after a crash or a power cut mid-write.
//
// The file is $XDG_STATE_HOME/KT4Config/changes.jsonl (journal/entry.h has its lines). Folders the
// journal creates get mode 0700, the file 0600. Writers of several processes append at once: each
// append holds an advisory lock (flock) on the file and is one write(2) of whole lines with O_APPEND, so
// lines never mix. The file keeps at least the newest kKeptEntries entries: once it would hold twice as
// many, the older ones move to changes.jsonl.1, replacing what that held.
//
// How a caller uses it, for one run (all rows of an apply, one set, one USB write):
//   Journal journal(*DefaultPath());
//   std::vector<Entry> entries = ...;          // one per converter: before and after, no id yet
//   if (auto error = journal.BeginRun(entries)) { stop: nothing is sent (error->path, SystemText) }
//   ... send; as each converter's outcome is known:
//   journal.RecordOutcome(entries[i].id, NetworkResult::kDone);
// Errors are values; nothing here throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/entry.h"
#include "platform/base/messages.h"

namespace kt4::journal {

inline constexpr char kFolderName[] = "KT4Config";
inline constexpr char kFileName[] = "changes.jsonl";
// The file of older entries beside the journal: its path and this suffix.
inline constexpr char kOlderSuffix[] = ".1";
inline constexpr std::size_t kKeptEntries = 10000;

// The journal's path for this user: $XDG_STATE_HOME/KT4Config/changes.jsonl, or
// $HOME/.local/state/KT4Config/changes.jsonl when XDG_STATE_HOME is unset, empty or not an absolute path
// (the XDG base directory rules). A HOME that is unset, empty or relative gives the home folder of the
// user database. Nullopt when no home folder is known.
std::optional<std::string> DefaultPath(const EnvironmentReader& read);
std::optional<std::string> DefaultPath();  // from the process's environment

// Why the journal could not be written or read.
struct Error {
  enum class Kind {
    kSystem,          // a system call failed: `code` is its errno
    kNotRegularFile,  // `path` is a folder, a device, a pipe...: never written into or opened as a device
    kNotRecordable,   // an entry does not pass IsRecordable, or its line is longer than kMaxLineBytes
  };
  Kind kind = Kind::kSystem;
  std::string path;  // the folder or file that failed
  int code = 0;      // kSystem: errno

  // kSystem: the system's description of `code` in the user's language; empty for the other kinds,
  // whose sentence the caller writes.
  std::string SystemText() const;
  bool operator==(const Error&) const = default;
};

// What the journal tells an observer (a test, the benchmark): each write(2) of lines and each fsync(2).
enum class FileEvent { kWrite, kSync };

struct Options {
  // The file keeps at least this many of the newest entries (tests make it small).
  std::size_t kept_entries = kKeptEntries;
  // The time given to new entries; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  // Called after each write(2) of lines and each fsync(2) of the file; may be empty.
  std::function<void(FileEvent)> observer;
};

// One writer of the journal. Opens (and creates) the file at the first append and keeps it open; each
// append checks under the lock that the path still names the file it holds, so that a rotation by
// another process loses no line. One thread at a time; several objects, in one process or many, may
// append to the same file at once.
class Journal {
 public:
  explicit Journal(std::string path, Options options = {});
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& path() const { return path_; }

  // Records the entries of one run before anything of it is sent: gives each entry a new id and the time,
  // checks every entry (IsRecordable), and appends all their lines in one write(2) followed by one
  // fsync(2). When it returns no error, the entries are on disk. With an error nothing of the run was
  // written (a part that a full disk let through is cut off again), and the caller sends nothing unless
  // the user chose to go on without a journal. A run of no entries writes nothing.
  std::optional<Error> BeginRun(std::span<Entry> entries);
  // Appends the outcome of the entry with this id, without fsync(2): an outcome lost with a power cut
  // reads as "unknown", which is true.
  std::optional<Error> RecordOutcome(std::string_view id, const Outcome& outcome);

 private:
  std::optional<Error> Append(const std::string& lines, std::size_t entries, bool sync);
  std::optional<Error> OpenFile();
  bool RotateIfDue(std::size_t size, std::size_t incoming);
  std::string NewId(std::chrono::sys_seconds time);

  std::string path_;
  Options options_;
  int fd_ = -1;
  std::string id_tag_;  // random, chosen once: two writers never make the same id
  unsigned long long next_serial_ = 0;
};

// ---- Reading ----------------------------------------------------------------------------------------------

enum class DamageKind {
  kNotUtf8,  // see LineFault
  kNotJson,
  kNotARecord,
  kTooLong,      // longer than kMaxLineBytes
  kUnfinished,   // the file's last line has no line end: a write cut short
  kDuplicateId,  // a second, different entry with an id already read
};

// A line that was skipped: the reader warns of it and goes on.
struct Damage {
  std::string path;
  std::size_t line = 0;  // from 1
  DamageKind kind = DamageKind::kNotJson;
  bool operator==(const Damage&) const = default;
};

// Which changes a history holds: all, or those of one converter (by the MAC of the entry, on either
// road), or of one USB adapter (the port as recorded, compared exactly). Both given: both must match.
struct Filter {
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::optional<std::string> port;
};

// The damaged lines a history lists one by one; more are only counted.
inline constexpr std::size_t kMaxDamageListed = 100;

struct History {
  std::vector<Change> changes;  // newest first: the order of the files, the older file's entries last
  std::size_t damaged_lines = 0;
  std::vector<Damage> damage;  // the first kMaxDamageListed, in the order read
  std::optional<Error> error;  // a file that exists could not be read; what could be read is there
};

// The changes recorded in the journal at `path` and in its older file: entries joined with their outcome
// lines by id (an outcome line may sit in the journal while its entry moved to the older file), damaged
// lines skipped and listed. A journal that does not exist yet is an empty history.
History ReadHistory(const std::string& path, const Filter& filter = {});

// The same from the files' bytes (older first), for tests and the fuzz target.
History HistoryOfTexts(std::string_view older, std::string_view newer, const Filter& filter = {});

}  // namespace kt4::journal
