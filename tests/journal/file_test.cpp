// The journal's file: on disk before a run's first request leaves, one write and one sync per run, two
// processes at once, damaged lines, a journal that cannot be written, what it creates and where, and the
// rotation that bounds it.
#include "journal/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/journal/samples.h"

namespace kt4::tests {
namespace {

using namespace journal;
namespace fs = std::filesystem;

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::mkdtemp(folder_), nullptr);
    path_ = std::string(folder_) + "/state/KT4Config/changes.jsonl";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Read(const std::string& path) const {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void Put(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  // Entry lines as a journal written earlier holds them, numbered from `first`.
  static std::string EntryLines(std::size_t first, std::size_t count) {
    Entry entry = StaticChange();
    entry.id = "old-";
    const std::string line = EncodeEntry(entry);
    const std::size_t number_at = line.find("old-") + 4;
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
      text += line.substr(0, number_at) + std::to_string(i) + line.substr(number_at);
    }
    return text;
  }

  char folder_[32] = "/tmp/kt4-journal-XXXXXX";
  std::string path_;
};

// Runs `body` in a child process; its exit status (-1 when it did not exit by itself).
template <typename Body>
int InChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);  // a broken child must not hang the test
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(JournalFile, ARunIsOneWriteAndOneSyncAndAnOutcomeIsOneWriteWithoutSync) {
  std::vector<FileEvent> events;
  Options options;
  options.observer = [&](FileEvent event) { events.push_back(event); };
  options.now = [] { return std::chrono::system_clock::time_point{std::chrono::seconds{1797416130}}; };
  Journal journal(path_, options);
  std::vector<Entry> run;
  for (int i = 0; i < 1000; ++i) {
    run.push_back(i % 2 == 0 ? StaticChange() : UsbChange());
  }
  ASSERT_EQ(journal.BeginRun(run), std::nullopt);
  EXPECT_EQ(events, (std::vector<FileEvent>{FileEvent::kWrite, FileEvent::kSync}));
  // Every entry is in the file, under a new id of its own, before the first request could leave.
  History history = ReadHistory(path_);
  ASSERT_EQ(history.changes.size(), run.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < run.size(); ++i) {
    EXPECT_TRUE(IsValidId(run[i].id));
    EXPECT_EQ(FormatTime(run[i].time), "2026-12-16T10:15:30Z");
    EXPECT_EQ(history.changes[run.size() - 1 - i], (Change{run[i], std::nullopt}));
    ids.insert(run[i].id);
  }
  EXPECT_EQ(ids.size(), run.size());

  events.clear();
  ASSERT_EQ(journal.RecordOutcome(run[0].id, NetworkResult::kDone), std::nullopt);
  ASSERT_EQ(journal.RecordOutcome(run[1].id, AllWritten()), std::nullopt);
  EXPECT_EQ(events, (std::vector<FileEvent>{FileEvent::kWrite, FileEvent::kWrite}));
  history = ReadHistory(path_);
  EXPECT_EQ(history.changes.back().outcome, Outcome(NetworkResult::kDone));
  EXPECT_EQ(history.changes[history.changes.size() - 2].outcome, Outcome(AllWritten()));
  EXPECT_EQ(history.changes.front().outcome, std::nullopt);
  EXPECT_EQ(history.damaged_lines, 0u);

  // A second journal object, as a second window or command, gives ids of its own.
  Journal other(path_, options);
  std::vector<Entry> second = {StaticChange()};
  ASSERT_EQ(other.BeginRun(second), std::nullopt);
  EXPECT_EQ(ids.count(second[0].id), 0u);
  EXPECT_EQ(journal.BeginRun(std::span<Entry>()), std::nullopt);  // nothing to record: nothing written
  EXPECT_EQ(ReadHistory(path_).changes.size(), run.size() + 1);
}

TEST_F(JournalFile, AProgramKilledAfterItsRequestLeftLeavesTheChangeAsUnknown) {
  // The child records its run and is killed where its request would have left: no outcome, no
  // destructor, no flush of anything.
  const int status = InChild([&] {
    Journal journal(path_);
    std::vector<Entry> run = {StaticChange(), StaticChange(kOtherMac)};
    if (journal.BeginRun(run) || journal.RecordOutcome(run[1].id, NetworkResult::kRefused)) {
      return 1;
    }
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(status, -1);
  History history = ReadHistory(path_);
  ASSERT_EQ(history.changes.size(), 2u);
  EXPECT_EQ(history.changes[0].outcome, Outcome(NetworkResult::kRefused));
  EXPECT_EQ(history.changes[1].outcome, std::nullopt);
  EXPECT_NE(ChangeJson(history.changes[1]).find(",\"result\":\"unknown\"}"), std::string::npos);
}

TEST_F(JournalFile, TwoProcessesAppendingAtOnceNeverMixTheirLinesNorLoseOneToARotation) {
  constexpr int kWriters = 2;
  constexpr int kRuns = 100;
  constexpr int kRunSize = 5;
  // 1000 entries in all: one rotation happens on the way (at 800), while both write.
  Options options;
  options.kept_entries = 400;
  // The writers start together when the parent closes the pipe.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(60);
      ::close(start[1]);
      char byte;
      if (::read(start[0], &byte, 1) != 0) {
        ::_exit(3);
      }
      Journal journal(path_, options);
      for (int run = 0; run < kRuns; ++run) {
        std::vector<Entry> entries;
        for (int i = 0; i < kRunSize; ++i) {
          entries.push_back(writer == 0 ? StaticChange() : UsbChange("/dev/ttyUSB1"));
        }
        if (journal.BeginRun(entries)) {
          ::_exit(1);
        }
        for (const Entry& entry : entries) {
          const bool failed = writer == 0 ? journal.RecordOutcome(entry.id, NetworkResult::kDone).has_value()
                                          : journal.RecordOutcome(entry.id, AllWritten()).has_value();
          if (failed) {
            ::_exit(2);
          }
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Every line of both files is whole, and every change is there once, with its outcome.
  std::size_t lines = 0;
  for (const std::string& path : {path_ + kOlderSuffix, path_}) {
    for (const std::string& line : Lines(Read(path))) {
      EXPECT_FALSE(std::holds_alternative<LineFault>(ParseLine(line))) << line;
      ++lines;
    }
  }
  EXPECT_EQ(lines, 2u * kWriters * kRuns * kRunSize);
  EXPECT_TRUE(fs::exists(path_ + kOlderSuffix));
  History history = ReadHistory(path_);
  EXPECT_EQ(history.damaged_lines, 0u);
  ASSERT_EQ(history.changes.size(), static_cast<std::size_t>(kWriters * kRuns * kRunSize));
  std::set<std::string> ids;
  for (const Change& change : history.changes) {
    EXPECT_TRUE(change.outcome.has_value()) << change.entry.id;
    ids.insert(change.entry.id);
  }
  EXPECT_EQ(ids.size(), history.changes.size());
}

TEST_F(JournalFile, DamagedLinesAreSkippedWithTheirNumbersAndTheRestIsRead) {
  Entry first = StaticChange();
  first.id = "first";
  Entry second = UsbChange();
  second.id = "second";
  const std::string first_line = EncodeEntry(first);
  const std::string text = first_line +                                     // 1
                           "garbage\n" +                                    // 2
                           first_line.substr(0, 50) + "\n" +                // 3: cut short by a crash
                           "{\"id\":\"\xb9\",\"result\":\"done\"}\n" +      // 4: not UTF-8
                           std::string(kMaxLineBytes + 1, ' ') + "\n" +     // 5: too long to read
                           EncodeEntry(second) +                            // 6
                           EncodeOutcome("first", NetworkResult::kDone) +   // 7
                           EncodeOutcome("second", NetworkResult::kDone) +  // 8: the wrong road's result
                           EncodeOutcome("gone", NetworkResult::kDone) +    // 9: its entry was rotated away
                           "\n" +                                           // 10: an empty line
                           first_line.substr(0, 70);                        // 11: the last write, cut short
  Put(path_, text);
  History history = ReadHistory(path_);
  ASSERT_EQ(history.changes.size(), 2u);
  EXPECT_EQ(history.changes[0], (Change{second, std::nullopt}));
  EXPECT_EQ(history.changes[1], (Change{first, NetworkResult::kDone}));
  EXPECT_EQ(history.error, std::nullopt);
  EXPECT_EQ(history.damaged_lines, 6u);
  EXPECT_EQ(history.damage, (std::vector<Damage>{{path_, 2, DamageKind::kNotJson},
                                                 {path_, 3, DamageKind::kNotJson},
                                                 {path_, 4, DamageKind::kNotUtf8},
                                                 {path_, 5, DamageKind::kTooLong},
                                                 {path_, 8, DamageKind::kNotARecord},
                                                 {path_, 11, DamageKind::kUnfinished}}));

  // The next run begins on a line of its own after the cut-short one, which stays a damaged line.
  Journal journal(path_);
  std::vector<Entry> run = {StaticChange(kOtherMac)};
  ASSERT_EQ(journal.BeginRun(run), std::nullopt);
  history = ReadHistory(path_);
  ASSERT_EQ(history.changes.size(), 3u);
  EXPECT_EQ(history.changes[0].entry, run[0]);
  EXPECT_EQ(history.damage.back(), (Damage{path_, 11, DamageKind::kNotJson}));
}

TEST_F(JournalFile, AFullDiskLeavesNothingOfTheRunAndSaysSo) {
  Journal journal(path_);
  std::vector<Entry> first = {StaticChange()};
  ASSERT_EQ(journal.BeginRun(first), std::nullopt);
  const std::string before = Read(path_);
  // A file size limit stands for the full disk (it holds for root too): the run's lines get only part of
  // the way into the file.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 100, before.size() + 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    Journal child(path_);
    std::vector<Entry> run(20, StaticChange(kOtherMac));
    std::optional<Error> error = child.BeginRun(run);
    if (!error) {
      return 11;
    }
    return *error == Error{Error::Kind::kSystem, path_, EFBIG} && !error->SystemText().empty() ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(path_), before);
  EXPECT_EQ(ReadHistory(path_).changes.size(), 1u);
}

TEST_F(JournalFile, AJournalThatCannotBeWrittenIsAnErrorNamingThePath) {
  // Cases that fail for root too, as CI runs the tests.
  const std::string file = std::string(folder_) + "/a-file";
  Put(file, "not a folder");
  const std::string folder = std::string(folder_) + "/a-folder";
  fs::create_directories(folder);
  ::mkfifo((std::string(folder_) + "/a-pipe").c_str(), 0600);
  const std::string dangling = std::string(folder_) + "/a-link";
  ASSERT_EQ(::symlink("nowhere/changes.jsonl", dangling.c_str()), 0);
  struct Case {
    std::string path;
    Error error;
  };
  const Case cases[] = {
      {file + "/changes.jsonl", {Error::Kind::kSystem, file + "/changes.jsonl", ENOTDIR}},
      {file + "/KT4Config/changes.jsonl", {Error::Kind::kSystem, file + "/KT4Config", ENOTDIR}},
      {folder, {Error::Kind::kNotRegularFile, folder, 0}},
      {"/dev/null", {Error::Kind::kNotRegularFile, "/dev/null", 0}},
      {std::string(folder_) + "/a-pipe", {Error::Kind::kNotRegularFile, std::string(folder_) + "/a-pipe", 0}},
      {dangling, {Error::Kind::kSystem, dangling, EEXIST}},
  };
  for (const Case& c : cases) {
    Journal journal(c.path);
    std::vector<Entry> run = {StaticChange()};
    std::optional<Error> error = journal.BeginRun(run);
    ASSERT_TRUE(error.has_value()) << c.path;
    EXPECT_EQ(*error, c.error) << c.path;
    EXPECT_EQ(error->SystemText(), c.error.kind == Error::Kind::kSystem ? ErrorText(c.error.code) : "")
        << c.path;
    EXPECT_EQ(journal.RecordOutcome(run[0].id, NetworkResult::kDone), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(file + "/KT4Config"));

  // An entry that would not read back is refused whole, before anything of its run is written.
  Journal journal(path_);
  std::vector<Entry> run = {StaticChange(), StaticChange()};
  std::get<NetworkWrite>(run[1].write).after.ip = "10.0.0.256";
  EXPECT_EQ(journal.BeginRun(run), (Error{Error::Kind::kNotRecordable, path_, 0}));
  run[1] = UsbChange(std::string(kMaxLineBytes, 'p').c_str());  // a line longer than a reader takes
  EXPECT_EQ(journal.BeginRun(run), (Error{Error::Kind::kNotRecordable, path_, 0}));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(JournalFile, FoldersAreMade0700AndTheFile0600WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(std::string(folder_) + "/state");
    fs::create_directories(std::string(folder_) + "/state");
    ::chmod((std::string(folder_) + "/state").c_str(), 0755);  // an existing folder is left as it is
    const mode_t old = ::umask(mask);
    Journal journal(path_);
    std::vector<Entry> run = {StaticChange()};
    std::optional<Error> error = journal.BeginRun(run);
    ::umask(old);
    ASSERT_EQ(error, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((std::string(folder_) + "/state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((std::string(folder_) + "/state/KT4Config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST(JournalPath, FollowsTheXdgStateHomeRules) {
  struct Case {
    const char* state;
    const char* home;
    std::string path;
  };
  const Case cases[] = {
      {nullptr, "/home/ola", "/home/ola/.local/state/KT4Config/changes.jsonl"},
      {"", "/home/ola", "/home/ola/.local/state/KT4Config/changes.jsonl"},
      {"state", "/home/ola", "/home/ola/.local/state/KT4Config/changes.jsonl"},
      {"/var/tmp/st/", "/home/ola", "/var/tmp/st/KT4Config/changes.jsonl"},
      {"/var/tmp/st", nullptr, "/var/tmp/st/KT4Config/changes.jsonl"},
      {nullptr, "/", "/.local/state/KT4Config/changes.jsonl"},
  };
  for (const Case& c : cases) {
    auto read = [&](const char* name) -> const char* {
      return std::string_view(name) == "XDG_STATE_HOME" ? c.state
             : std::string_view(name) == "HOME"         ? c.home
                                                        : nullptr;
    };
    EXPECT_EQ(DefaultPath(read), c.path) << (c.state ? c.state : "(unset)");
  }
  // Without a usable HOME, the user database's home folder.
  std::optional<std::string> database = DefaultPath([](const char*) -> const char* { return "relative"; });
  if (database) {
    EXPECT_TRUE(database->starts_with("/")) << *database;
    EXPECT_TRUE(database->ends_with("/.local/state/KT4Config/changes.jsonl")) << *database;
  }
}

TEST_F(JournalFile, RotationKeepsTheNewestTenThousandAndMovesTheOlderOnes) {
  // A journal that holds twice kKeptEntries: the next run moves the oldest 10 000 to the older file.
  Put(path_, EntryLines(0, 2 * kKeptEntries - 1) + EncodeOutcome("old-0", NetworkResult::kDone) +
                 EncodeOutcome("old-10000", NetworkResult::kRefused) + EntryLines(2 * kKeptEntries - 1, 1));
  Journal journal(path_);
  std::vector<Entry> run = {UsbChange()};
  ASSERT_EQ(journal.BeginRun(run), std::nullopt);
  ASSERT_EQ(journal.RecordOutcome("old-1", NetworkResult::kNoReply), std::nullopt);  // moved meanwhile
  const std::vector<std::string> older = Lines(Read(path_ + kOlderSuffix));
  const std::vector<std::string> kept = Lines(Read(path_));
  ASSERT_EQ(older.size(), kKeptEntries);
  EXPECT_NE(older.front().find("\"old-0\""), std::string::npos);
  EXPECT_NE(older.back().find("\"old-9999\""), std::string::npos);
  ASSERT_EQ(kept.size(), kKeptEntries + 2 + 1 + 1);  // the entries, two outcomes, the run, one outcome
  EXPECT_NE(kept.front().find("\"old-10000\""), std::string::npos);
  // The outcome lines stay where they were, behind the entries they follow, wherever those went.
  EXPECT_EQ(kept[kKeptEntries - 1] + "\n", EncodeOutcome("old-0", NetworkResult::kDone));
  EXPECT_EQ(kept[kKeptEntries + 3] + "\n", EncodeOutcome("old-1", NetworkResult::kNoReply));
  EXPECT_EQ(ParseLine(kept[kKeptEntries + 2]), ParsedLine(run[0]));
}

TEST_F(JournalFile, ALaterRotationReplacesTheOlderFileAndMovesDamagedLinesAsTheyAre) {
  Options options;
  options.kept_entries = 3;
  Put(path_, EntryLines(0, 2) + "garbage\n" + EntryLines(2, 4));  // six entries: the limit
  Journal journal(path_, options);
  std::vector<Entry> run = {StaticChange()};
  ASSERT_EQ(journal.BeginRun(run), std::nullopt);
  EXPECT_EQ(Read(path_ + kOlderSuffix), EntryLines(0, 2) + "garbage\n" + EntryLines(2, 1));
  History history = ReadHistory(path_);
  EXPECT_EQ(history.changes.size(), 7u);
  EXPECT_EQ(history.damage, (std::vector<Damage>{{path_ + kOlderSuffix, 3, DamageKind::kNotJson}}));

  // Three more runs bring it to the limit again: the older file now holds what the second rotation
  // moved, and the first one's entries are gone.
  for (int i = 0; i < 3; ++i) {
    std::vector<Entry> more = {StaticChange()};
    ASSERT_EQ(journal.BeginRun(more), std::nullopt);
  }
  EXPECT_EQ(Lines(Read(path_)).size(), 4u);
  const std::vector<std::string> older = Lines(Read(path_ + kOlderSuffix));
  ASSERT_EQ(older.size(), 3u);
  EXPECT_NE(older.front().find("\"old-3\""), std::string::npos);
  EXPECT_EQ(ReadHistory(path_).changes.size(), 7u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  EXPECT_FALSE(fs::exists(path_ + kOlderSuffix + ".tmp"));
}

TEST_F(JournalFile, AWriterThatHeldTheFileAcrossAnothersRotationAppendsToTheNewFile) {
  Options options;
  options.kept_entries = 2;
  Journal rotating(path_, options);
  Journal holding(path_, options);
  std::vector<Entry> first = {StaticChange()};
  ASSERT_EQ(holding.BeginRun(first), std::nullopt);  // it holds the file open from now on
  for (int i = 0; i < 4; ++i) {                      // the fourth run rotates
    std::vector<Entry> run = {UsbChange()};
    ASSERT_EQ(rotating.BeginRun(run), std::nullopt);
  }
  ASSERT_TRUE(fs::exists(path_ + kOlderSuffix));
  std::vector<Entry> late = {StaticChange(kOtherMac)};
  ASSERT_EQ(holding.BeginRun(late), std::nullopt);
  ASSERT_EQ(holding.RecordOutcome(first[0].id, NetworkResult::kDone), std::nullopt);
  History history = ReadHistory(path_);
  ASSERT_EQ(history.changes.size(), 6u);
  EXPECT_EQ(history.changes.front().entry, late[0]);
  EXPECT_EQ(history.changes.back().entry, first[0]);
  EXPECT_EQ(history.changes.back().outcome, Outcome(NetworkResult::kDone));
}

TEST_F(JournalFile, AHistoryIsNewestFirstAcrossBothFilesAndFilteredByConverterOrAdapter) {
  Entry a = StaticChange(kMac), b = UsbChange("/dev/ttyUSB0"), c = StaticChange(kOtherMac),
        d = UsbChange("/dev/ttyUSB1");
  a.id = "a", b.id = "b", c.id = "c", d.id = "d";
  std::get<UsbWrite>(b.write).mac = MacText(kMac);
  const std::string older = EncodeEntry(a) + EncodeEntry(b);
  const std::string newer = EncodeEntry(c) + EncodeOutcome("a", NetworkResult::kDone) + EncodeEntry(d) +
                            EncodeEntry(a);  // a crash between a rotation's renames leaves an entry twice
  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"everything", {}, {"d", "c", "b", "a"}},
      {"a MAC on either road", {*net::ParseMac("00-40-9D-3A-00-01"), std::nullopt}, {"b", "a"}},
      {"another MAC", {kOtherMac, std::nullopt}, {"c"}},
      {"a port", {std::nullopt, "/dev/ttyUSB1"}, {"d"}},
      {"a MAC and a port", {kMac, "/dev/ttyUSB1"}, {}},
      {"no such port", {std::nullopt, "/dev/ttyUSB"}, {}},
  };
  Put(path_ + kOlderSuffix, older);
  Put(path_, newer);
  for (const Case& c : cases) {
    for (const History& history : {HistoryOfTexts(older, newer, c.filter), ReadHistory(path_, c.filter)}) {
      std::vector<std::string> ids;
      for (const Change& change : history.changes) {
        ids.push_back(change.entry.id);
      }
      EXPECT_EQ(ids, c.ids) << c.name;
      EXPECT_EQ(history.damaged_lines, 0u) << c.name;
    }
  }
  EXPECT_EQ(ReadHistory(path_).changes.back().outcome, Outcome(NetworkResult::kDone));

  // No journal yet: an empty history. A journal that is a folder: an error naming it.
  EXPECT_EQ(ReadHistory(std::string(folder_) + "/none").changes.size(), 0u);
  EXPECT_EQ(ReadHistory(std::string(folder_) + "/none").error, std::nullopt);
  EXPECT_EQ(ReadHistory(folder_).error, (Error{Error::Kind::kNotRegularFile, folder_, 0}));
}

}  // namespace
}  // namespace kt4::tests
