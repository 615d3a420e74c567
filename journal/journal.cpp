#include "journal/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "platform/base/safe_open.h"

namespace kt4::journal {

namespace {

// A lock is held for one append, or for a rotation: a wait longer than this means a writer that hangs
// (stopped, or on a dead network file system), and the change is better stopped than left waiting.
constexpr std::chrono::seconds kLockWait{10};
constexpr std::chrono::milliseconds kLockPoll{5};
// Every entry line is longer than this (its id, time, program, road, mac, port, before and after keys
// alone take more), so a file shorter than count * kShortestEntryLine holds fewer than count entries.
constexpr std::size_t kShortestEntryLine = 120;
// Rounds of opening and locking before an append gives up: each further round means another process
// replaced the file meanwhile, which a rotation does once per kKeptEntries entries.
constexpr int kOpenRounds = 8;
constexpr char kTemporarySuffix[] = ".tmp";

Error SystemError(std::string path, int code) {
  return Error{Error::Kind::kSystem, std::move(path), code};
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Every missing folder on the way to `folder`, each made 0700 whatever the umask.
std::optional<Error> MakeFolders(const std::string& folder) {
  std::size_t at = 0;
  do {
    at = folder.find('/', at + 1);
    const std::string prefix = folder.substr(0, at);  // the whole path last
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      ::chmod(prefix.c_str(), 0700);
    } else if (errno != EEXIST) {
      return SystemError(prefix, errno);
    }
  } while (at != std::string::npos);
  return std::nullopt;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes all of `bytes` at the descriptor's position (the end, with O_APPEND); the errno of a failure.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return EIO;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// The whole file behind `fd`, `size` bytes of it, or nullopt.
std::optional<std::string> ReadAll(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// Whether a line of the file is an entry, told from how every writer begins one: {"id":"...","time":
// An outcome line has "result" after its id. Cheap enough to run over the whole file before each run.
bool LooksLikeEntryLine(std::string_view line) {
  constexpr std::string_view kStart = "{\"id\":\"";
  constexpr std::string_view kTime = "\",\"time\":\"";
  if (!line.starts_with(kStart)) {
    return false;
  }
  const std::size_t end = line.find('"', kStart.size());
  return end != std::string_view::npos && line.substr(end, kTime.size()) == kTime;
}

// Writes `bytes` to a new file `path` (0600) and makes it durable; false on any failure, leaving none.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return false;
  }
  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
  }
  return written;
}

// The wait is for another writer, a process or a thread that runs on real time whatever a test does with
// the clock service: a virtual clock would run it out at once, and fail an append that a moment's wait
// lets through. So it is measured and slept on the steady clock.
bool LockWithin(int fd, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

std::string RandomTag() {
  unsigned int value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<unsigned int>(::getpid()) ^
            static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

// ---- Where ----

std::optional<std::string> DefaultPath(const EnvironmentReader& read) {
  const auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
  const auto folder = [](std::string path) {  // "/" becomes "", so that joining gives no "//"
    while (!path.empty() && path.back() == '/') {
      path.pop_back();
    }
    return path;
  };
  const char* state = read("XDG_STATE_HOME");
  std::string base;
  if (absolute(state)) {
    base = folder(state);
  } else {
    const char* home = read("HOME");
    if (absolute(home)) {
      base = home;
    } else {
      passwd entry{};
      passwd* found = nullptr;
      char buffer[4096];
      if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
          !absolute(found->pw_dir)) {
        return std::nullopt;
      }
      base = found->pw_dir;
    }
    base = folder(base) + "/.local/state";
  }
  return base + "/" + kFolderName + "/" + kFileName;
}

std::optional<std::string> DefaultPath() {
  return DefaultPath([](const char* name) -> const char* { return std::getenv(name); });
}

std::string Error::SystemText() const {
  return kind == Kind::kSystem ? ErrorText(code) : std::string();
}

// ---- Writing ----

Journal::Journal(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)), id_tag_(RandomTag()) {}

Journal::~Journal() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string Journal::NewId(std::chrono::sys_seconds time) {
  std::string stamp = FormatTime(time);  // 2026-12-16T10:15:30Z -> 20261216T101530Z
  std::string compact;
  for (char c : stamp) {
    if (c != '-' && c != ':') {
      compact += c;
    }
  }
  return compact + "-" + id_tag_ + "-" + std::to_string(next_serial_++);
}

std::optional<Error> Journal::OpenFile() {
  if (std::optional<Error> error = MakeFolders(Parent(path_))) {
    return error;
  }
  int last_error = EAGAIN;
  for (int round = 0; round < kOpenRounds; ++round) {
    // The bare path first: O_PATH runs no device's open, and the kind is checked on what it found.
    int handle = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0 && errno == ENOENT) {
      int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0600);
      if (fd < 0 && errno == EEXIST) {
        last_error = EEXIST;  // another writer made it first, or the path is a link to nowhere
        continue;
      }
      if (fd < 0) {
        return SystemError(path_, errno);
      }
      ::fchmod(fd, 0600);
      SyncFolder(Parent(path_));  // the new name survives a power cut with the entries
      fd_ = fd;
      return std::nullopt;
    }
    if (handle < 0) {
      return SystemError(path_, errno);
    }
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
      const int code = errno;
      ::close(handle);
      return SystemError(path_, code);
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(handle);
      return Error{Error::Kind::kNotRegularFile, path_, 0};
    }
    // Through the descriptor, never the name again: what was checked is what is opened.
    const std::string reopen = "/proc/self/fd/" + std::to_string(handle);
    int fd = ::open(reopen.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    const int code = errno;
    ::close(handle);
    if (fd < 0) {
      return SystemError(path_, code);
    }
    fd_ = fd;
    return std::nullopt;
  }
  return SystemError(path_, last_error);
}

std::optional<Error> Journal::BeginRun(std::span<Entry> entries) {
  if (entries.empty()) {
    return std::nullopt;
  }
  const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  const auto time = std::chrono::floor<std::chrono::seconds>(now);
  std::string lines;
  lines.reserve(entries.size() * 320);
  for (Entry& entry : entries) {
    entry.id = NewId(time);
    entry.time = time;
    if (!IsRecordable(entry)) {
      return Error{Error::Kind::kNotRecordable, path_, 0};
    }
    const std::size_t start = lines.size();
    lines += EncodeEntry(entry);
    if (lines.size() - start > kMaxLineBytes) {
      return Error{Error::Kind::kNotRecordable, path_, 0};
    }
  }
  return Append(lines, entries.size(), true);
}

std::optional<Error> Journal::RecordOutcome(std::string_view id, const Outcome& outcome) {
  if (!IsValidId(id)) {
    return Error{Error::Kind::kNotRecordable, path_, 0};
  }
  return Append(EncodeOutcome(id, outcome), 0, false);
}

std::optional<Error> Journal::Append(const std::string& lines, std::size_t entries, bool sync) {
  struct stat held {};
  bool locked = false;
  for (int round = 0; round < kOpenRounds && !locked; ++round) {
    if (fd_ < 0) {
      if (std::optional<Error> error = OpenFile()) {
        return error;
      }
    }
    if (!LockWithin(fd_, kLockWait)) {
      return SystemError(path_, errno);
    }
    // A rotation by another writer may have put a new file in the place of the one held: its lines would
    // land in a file nobody reads. Start again on whatever the path names now.
    struct stat named {};
    if (::fstat(fd_, &held) != 0) {
      const int code = errno;
      ::flock(fd_, LOCK_UN);
      return SystemError(path_, code);
    }
    const bool same =
        ::stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    // After a rotation the kept part is a new file: lock that one.
    if (!same || (entries > 0 && RotateIfDue(static_cast<std::size_t>(held.st_size), entries))) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    locked = true;
  }
  if (!locked) {
    return SystemError(path_, EAGAIN);
  }
  const auto size = static_cast<std::size_t>(held.st_size);
  // A line cut short by a crash or a full disk ends the file: begin on a line of our own.
  std::string bytes;
  char last = '\n';
  if (size > 0 && ::pread(fd_, &last, 1, static_cast<off_t>(size - 1)) != 1) {
    last = '\n';
  }
  const std::string* out = &lines;
  if (last != '\n') {
    bytes = "\n" + lines;
    out = &bytes;
  }
  int code = WriteAll(fd_, *out);
  if (options_.observer) {
    options_.observer(FileEvent::kWrite);
  }
  if (code == 0 && sync) {
    code = ::fsync(fd_) == 0 ? 0 : errno;
    if (options_.observer) {
      options_.observer(FileEvent::kSync);
    }
  }
  if (code != 0) {
    // Nothing of a failed append stays: a reader would take a part of a run for changes that were made.
    ::ftruncate(fd_, static_cast<off_t>(size));
  }
  ::flock(fd_, LOCK_UN);
  if (code != 0) {
    return SystemError(path_, code);
  }
  return std::nullopt;
}

// Called with the lock held on the file that the path names, `size` bytes long, before a run of
// `incoming` entries. Once the file and the run would hold more than twice kept_entries entries, the
// entries before the newest kept_entries (with the outcome and damaged lines among them) go to the older
// file, replacing it, and the rest to a new file that takes the journal's name: both written beside and
// renamed, so that a crash leaves either the old files or the new ones (or, between the two renames, the
// old entries in both files, which a reader takes once). True when the path names a new file now. A
// rotation that fails leaves everything as it was: the journal is then only longer.
bool Journal::RotateIfDue(std::size_t size, std::size_t incoming) {
  const std::size_t most = 2 * options_.kept_entries;
  if (incoming < most && size < (most - incoming + 1) * kShortestEntryLine) {
    return false;  // too short to hold that many: the common case, decided without reading
  }
  std::optional<std::string> bytes = ReadAll(fd_, size);
  if (!bytes) {
    return false;
  }
  std::vector<std::size_t> starts;  // where each entry line begins
  for (std::size_t at = 0; at < bytes->size();) {
    std::size_t end = bytes->find('\n', at);
    end = end == std::string::npos ? bytes->size() : end;
    if (LooksLikeEntryLine(std::string_view(*bytes).substr(at, end - at))) {
      starts.push_back(at);
    }
    at = end + 1;
  }
  if (starts.size() + incoming <= most || starts.size() <= options_.kept_entries) {
    return false;
  }
  const std::size_t cut = starts[starts.size() - options_.kept_entries];
  const std::string older = path_ + kOlderSuffix;
  const std::string older_temporary = older + kTemporarySuffix;
  const std::string kept_temporary = path_ + kTemporarySuffix;
  if (!WriteNewFile(older_temporary, std::string_view(*bytes).substr(0, cut))) {
    return false;
  }
  if (::rename(older_temporary.c_str(), older.c_str()) != 0) {
    ::unlink(older_temporary.c_str());
    return false;
  }
  if (!WriteNewFile(kept_temporary, std::string_view(*bytes).substr(cut))) {
    return false;
  }
  if (::rename(kept_temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(kept_temporary.c_str());
    return false;
  }
  SyncFolder(Parent(path_));
  return true;
}

// ---- Reading ----

namespace {

// Joins the lines of the files, older first, into changes.
class HistoryBuilder {
 public:
  explicit HistoryBuilder(History& history) : history_(history) {}

  // Lines as they come, in chunks of any size, then Finish for the file's end.
  void Feed(const std::string& path, std::string_view chunk) {
    path_ = &path;
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!too_long_) {
        if (line_.size() + piece.size() > kMaxLineBytes) {
          too_long_ = true;  // the rest of it is not kept
          line_.clear();
        } else {
          line_.append(piece);
        }
      }
      if (end == std::string_view::npos) {
        return;
      }
      chunk.remove_prefix(end + 1);
      EndLine(false);
    }
  }

  void Finish(const std::string& path) {
    path_ = &path;
    if (too_long_ || !line_.empty()) {
      EndLine(true);
    }
    line_number_ = 0;
  }

  void TakeMatching(const journal::Filter& filter) {
    const std::optional<std::string> mac = filter.mac ? std::optional(MacText(*filter.mac)) : std::nullopt;
    std::vector<Change> kept;
    for (Change& change : changes_) {
      if (Matches(change.entry, mac, filter.port)) {
        kept.push_back(std::move(change));
      }
    }
    history_.changes.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  }

 private:
  // `mac` is the filter's MAC address as entries spell it.
  static bool Matches(const Entry& entry, const std::optional<std::string>& mac,
                      const std::optional<std::string>& port) {
    if (mac) {
      const auto* network = std::get_if<NetworkWrite>(&entry.write);
      const auto* usb = std::get_if<UsbWrite>(&entry.write);
      if (!(network != nullptr && network->mac == *mac) && !(usb != nullptr && usb->mac == *mac)) {
        return false;
      }
    }
    if (port) {
      const auto* usb = std::get_if<UsbWrite>(&entry.write);
      if (usb == nullptr || usb->port != *port) {
        return false;
      }
    }
    return true;
  }

  void Damaged(DamageKind kind) {
    ++history_.damaged_lines;
    if (history_.damage.size() < kMaxDamageListed) {
      history_.damage.push_back(Damage{*path_, line_number_, kind});
    }
  }

  void EndLine(bool at_end) {
    ++line_number_;
    const bool too_long = too_long_;
    too_long_ = false;
    std::string line = std::move(line_);
    line_.clear();
    if (too_long) {
      Damaged(DamageKind::kTooLong);
      return;
    }
    if (line.empty() || line == "\r") {
      return;  // the line end a writer puts after a line that a crash cut short
    }
    ParsedLine parsed = ParseLine(line);
    if (const auto* fault = std::get_if<LineFault>(&parsed)) {
      if (at_end) {
        Damaged(DamageKind::kUnfinished);
        return;
      }
      Damaged(*fault == LineFault::kNotUtf8   ? DamageKind::kNotUtf8
              : *fault == LineFault::kNotJson ? DamageKind::kNotJson
                                              : DamageKind::kNotARecord);
      return;
    }
    if (auto* entry = std::get_if<Entry>(&parsed)) {
      auto [place, added] = index_.try_emplace(entry->id, changes_.size());
      if (!added) {
        // The same entry twice is what a crash between a rotation's two renames leaves: taken once.
        if (!(changes_[place->second].entry == *entry)) {
          Damaged(DamageKind::kDuplicateId);
        }
        return;
      }
      changes_.push_back(Change{std::move(*entry), std::nullopt});
      return;
    }
    auto& outcome = std::get<OutcomeLine>(parsed);
    auto found = index_.find(outcome.id);
    if (found == index_.end()) {
      return;  // its entry went with an older file that a later rotation replaced
    }
    Change& change = changes_[found->second];
    const bool network = std::holds_alternative<NetworkResult>(outcome.outcome);
    if (network != (change.entry.road() == Road::kNetwork)) {
      Damaged(DamageKind::kNotARecord);
      return;
    }
    change.outcome = std::move(outcome.outcome);
  }

  History& history_;
  const std::string* path_ = nullptr;
  std::string line_;
  bool too_long_ = false;
  std::size_t line_number_ = 0;
  std::vector<Change> changes_;  // in the order of the files, oldest first
  std::unordered_map<std::string, std::size_t> index_;
};

// Feeds the file at `path` to the builder; when it exists but cannot be read, the history's error is set
// (if none is yet). A missing file holds nothing.
void ReadFile(const std::string& path, HistoryBuilder& builder, History& history) {
  OpenedForReading opened = OpenForReading(path, ReadableKinds::kRegularOnly);
  if (opened.fd < 0) {
    if (opened.error != ENOENT && !history.error) {
      history.error =
          opened.wrong_kind ? Error{Error::Kind::kNotRegularFile, path, 0} : SystemError(path, opened.error);
    }
    return;
  }
  std::string chunk(64 * 1024, '\0');
  while (true) {
    const ssize_t got = ::read(opened.fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      if (!history.error) {
        history.error = SystemError(path, errno);
      }
      break;
    }
    if (got == 0) {
      break;
    }
    builder.Feed(path, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
  builder.Finish(path);
  ::close(opened.fd);
}

}  // namespace

History ReadHistory(const std::string& path, const Filter& filter) {
  History history;
  HistoryBuilder builder(history);
  ReadFile(path + kOlderSuffix, builder, history);
  ReadFile(path, builder, history);
  builder.TakeMatching(filter);
  return history;
}

History HistoryOfTexts(std::string_view older, std::string_view newer, const Filter& filter) {
  History history;
  HistoryBuilder builder(history);
  const std::string older_name = std::string(kFileName) + kOlderSuffix;
  const std::string newer_name = kFileName;
  builder.Feed(older_name, older);
  builder.Finish(older_name);
  builder.Feed(newer_name, newer);
  builder.Finish(newer_name);
  builder.TakeMatching(filter);
  return history;
}

}  // namespace kt4::journal
