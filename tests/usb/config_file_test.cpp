// The configuration file on disk: loads that open nothing but a small regular file, saves that never
// destroy the file they replace, and the failure causes and words.
#include "usb/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/process.h"

namespace kt4::usb {
namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt4-config-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    SetFileSystemCallsForTests(nullptr);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Every entry of the folder: a failed save must leave no file of its own behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(ConfigFileTest, SaveThenLoad) {
  std::string path = Path("KT4_config.txt");
  ASSERT_TRUE(WriteConfigFile(path, "ip:  1.2.3.4\r").ok());
  std::string loaded = "untouched";
  ASSERT_TRUE(ReadConfigFile(path, &loaded).ok());
  EXPECT_EQ(loaded, "ip:  1.2.3.4\r");
  // A second save replaces the contents and keeps the file's permissions.
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteConfigFile(path, "x").ok());
  EXPECT_EQ(Contents(path), "x");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"KT4_config.txt"});
}

TEST_F(ConfigFileTest, ASymbolicLinkIsWrittenThrough) {
  std::string real = Path("real.txt");
  Put(real, "old");
  ASSERT_EQ(::symlink("real.txt", Path("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteConfigFile(Path("link.txt"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("link.txt"))) << "the link stays a link";
  EXPECT_EQ(Contents(real), "new");
}

// The chosen name may take all of the 255 bytes that a folder entry has: the temporary beside it is short.
TEST_F(ConfigFileTest, ANameOfUpTo255BytesSaves) {
  for (std::size_t length : {245u, 254u, 255u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    FileResult created = WriteConfigFile(Path(name), "first");
    EXPECT_TRUE(created.ok()) << created.cause;
    FileResult replaced = WriteConfigFile(Path(name), "second");
    EXPECT_TRUE(replaced.ok()) << replaced.cause;
    EXPECT_EQ(Contents(Path(name)), "second");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
    fs::remove(Path(name));
  }
}

TEST_F(ConfigFileTest, LoadRefusesWhatIsNotASmallRegularFile) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = Path("big.txt");
  Put(big, std::string(70 * 1024, 'a'));
  std::string limit = Path("limit.txt");
  Put(limit, std::string(kMaxConfigFileBytes, 'a'));
  ASSERT_EQ(::symlink("/dev/null", Path("device-link").c_str()), 0);
  struct Case {
    std::string path;
    int cause;
    int error;
  };
  for (const Case& c :
       {Case{fifo, kCauseOther, 0}, Case{big, kCauseOther, EFBIG}, Case{"/dev/null", kCauseOther, 0},
        Case{Path("device-link"), kCauseOther, 0}, Case{dir_, kCauseAccessDenied, EISDIR},
        Case{Path("missing.txt"), kCauseNotFound, ENOENT},
        Case{Path("no/such/folder.txt"), kCauseBadPath, ENOENT}, Case{big + "/x", kCauseBadPath, ENOTDIR}}) {
    std::string bytes = "untouched";
    FileResult result = ReadConfigFile(c.path, &bytes);
    EXPECT_EQ(result.cause, c.cause) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(bytes, "untouched") << c.path;
  }
  std::string bytes;
  EXPECT_TRUE(ReadConfigFile(limit, &bytes).ok()) << "64 KiB exactly is still taken";
  EXPECT_EQ(bytes.size(), kMaxConfigFileBytes);
}

// Opening a serial port raises its DTR and RTS lines, which resets many boards; opening a FIFO waits for a
// writer. A load looks at what the path is without opening it: the watched nodes see no open at all.
TEST_F(ConfigFileTest, ALoadNeverOpensADeviceOrAFifo) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& path : {terminal, fifo}) {
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << path;
    std::string bytes = "untouched";
    EXPECT_EQ(ReadConfigFile(path, &bytes).cause, kCauseOther) << path;
    EXPECT_EQ(bytes, "untouched");
    char event[512];
    EXPECT_LT(::read(watch, event, sizeof event), 0) << path << " was opened";
    EXPECT_EQ(errno, EAGAIN);
  }
  // The watch does see an open, so its silence above means something.
  int opened = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  ::close(opened);
  char event[512];
  EXPECT_GT(::read(watch, event, sizeof event), 0);
  ::close(watch);
  ::close(master);
}

TEST_F(ConfigFileTest, SaveCausesFromThePath) {
  Put(Path("file"), "x");
  struct Case {
    std::string path;
    int cause;
  };
  for (const Case& c :
       {Case{Path("no/such/folder.txt"), kCauseBadPath}, Case{Path("file/x.txt"), kCauseBadPath},
        Case{dir_, kCauseAccessDenied}, Case{Path(std::string(300, 'n')), kCauseBadPath}}) {
    EXPECT_EQ(WriteConfigFile(c.path, "x").cause, c.cause) << c.path;
  }
  EXPECT_EQ(Contents(Path("file")), "x");
}

TEST(FileFailureCause, TheSystemsErrors) {
  struct Case {
    int error;
    int cause;
  };
  for (const Case& c :
       {Case{ENOENT, kCauseNotFound}, Case{ENOTDIR, kCauseBadPath}, Case{ENAMETOOLONG, kCauseBadPath},
        Case{ELOOP, kCauseBadPath}, Case{EMFILE, kCauseTooManyOpen}, Case{ENFILE, kCauseTooManyOpen},
        Case{EACCES, kCauseAccessDenied}, Case{EROFS, kCauseAccessDenied}, Case{EISDIR, kCauseAccessDenied},
        Case{ENOSPC, kCauseDiskFull}, Case{EDQUOT, kCauseDiskFull}, Case{EFBIG, kCauseDiskFull},
        Case{EIO, kCauseIoError}, Case{EINVAL, kCauseOther}}) {
    EXPECT_EQ(FileFailureCause(c.error, "/tmp/x.txt"), c.cause) << c.error;
  }
  EXPECT_EQ(FileFailureCause(ENOENT, "/no/such/folder/x.txt"), kCauseBadPath);
}

// The writer's system calls with failures on demand.
struct Faults {
  int open_error = 0;      // every exclusive create fails with this
  int in_place_error = 0;  // opening the file itself fails with this
  int read_error = 0;      // reading the old text fails with this
  // Once `write_budget` bytes have been written, the next `failing_writes` writes fail with
  // `write_error`, as a disk that fills up does; later writes go through again.
  int write_error = 0;
  std::size_t write_budget = 0;
  int failing_writes = 1;
  int truncate_error = 0;  // the first cut fails with this
  int fsync_error = 0;     // the first flush fails with this
  int rename_error = 0;
  int access_error = 0;
  bool wrote_in_place = false;
};
Faults faults;

FileSystemCalls FaultyCalls() {
  FileSystemCalls calls;
  calls.open = [](const char* path, int flags, unsigned mode) -> int {
    if ((flags & O_EXCL) != 0 && faults.open_error != 0) {
      errno = faults.open_error;
      return -1;
    }
    if ((flags & O_EXCL) == 0) {
      if (faults.in_place_error != 0) {
        errno = faults.in_place_error;
        return -1;
      }
      faults.wrote_in_place = true;
    }
    return ::open(path, flags, static_cast<mode_t>(mode));
  };
  calls.pread = [](int fd, void* bytes, std::size_t count, long offset) -> long {
    if (faults.read_error != 0) {
      errno = faults.read_error;
      return -1;
    }
    return static_cast<long>(::pread(fd, bytes, count, offset));
  };
  calls.pwrite = [](int fd, const void* bytes, std::size_t count, long offset) -> long {
    // Two bytes at a time: a short write must not end the save.
    std::size_t allowed = std::min<std::size_t>(count, 2);
    if (faults.write_error != 0 && faults.write_budget == 0 && faults.failing_writes > 0) {
      --faults.failing_writes;
      errno = faults.write_error;
      return -1;
    }
    if (faults.write_budget > 0) {
      allowed = std::min(allowed, faults.write_budget);
    }
    long written = static_cast<long>(::pwrite(fd, bytes, allowed, offset));
    if (written > 0 && faults.write_budget > 0) {
      faults.write_budget -= static_cast<std::size_t>(written);
    }
    return written;
  };
  calls.ftruncate = [](int fd, long length) -> int {
    if (faults.truncate_error != 0) {
      errno = std::exchange(faults.truncate_error, 0);
      return -1;
    }
    return ::ftruncate(fd, length);
  };
  calls.fsync = [](int fd) -> int {
    if (faults.fsync_error != 0) {
      errno = std::exchange(faults.fsync_error, 0);
      return -1;
    }
    return ::fsync(fd);
  };
  calls.close = ::close;
  calls.rename = [](const char* from, const char* to) -> int {
    if (faults.rename_error != 0) {
      errno = faults.rename_error;
      return -1;
    }
    return ::rename(from, to);
  };
  calls.access = [](const char* path, int mode) -> int {
    if (faults.access_error != 0) {
      errno = faults.access_error;
      return -1;
    }
    return ::access(path, mode);
  };
  return calls;
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    Faults faults;
    int cause;
  };
  const Case cases[] = {
      {"disk full", {.write_error = ENOSPC}, kCauseDiskFull},
      {"disk full part-way", {.write_error = ENOSPC, .write_budget = 5}, kCauseDiskFull},
      {"input/output error", {.write_error = EIO}, kCauseIoError},
      {"flush fails", {.fsync_error = EIO}, kCauseIoError},
      {"read-only file", {.access_error = EACCES}, kCauseAccessDenied},
      {"read-only file system", {.access_error = EROFS}, kCauseAccessDenied},
      {"the new file cannot take the old one's place", {.rename_error = EXDEV}, kCauseOther},
      {"too many open files", {.open_error = EMFILE}, kCauseTooManyOpen},
      {"no new file in the folder, and the file refuses too",
       {.open_error = EACCES, .in_place_error = EACCES},
       kCauseAccessDenied},
  };
  static const FileSystemCalls calls = FaultyCalls();
  std::string path = Path("KT4_config.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, "old contents");
    faults = c.faults;
    SetFileSystemCallsForTests(&calls);
    FileResult result = WriteConfigFile(path, "new contents");
    SetFileSystemCallsForTests(nullptr);
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(result.old_contents, OldContents::kKept) << "the old file was never written over";
    EXPECT_EQ(Contents(path), "old contents");
    EXPECT_EQ(Entries(), std::vector<std::string>{"KT4_config.txt"});
  }
}

TEST_F(ConfigFileTest, WithoutRoomForANewFileTheFileIsWrittenInPlace) {
  static const FileSystemCalls calls = FaultyCalls();
  std::string path = Path("KT4_config.txt");
  Put(path, "old contents, longer than the new");
  faults = Faults{.open_error = EACCES};
  SetFileSystemCallsForTests(&calls);
  EXPECT_TRUE(WriteConfigFile(path, "new").ok());
  SetFileSystemCallsForTests(nullptr);
  EXPECT_TRUE(faults.wrote_in_place);
  EXPECT_EQ(Contents(path), "new") << "written over and cut to the new length";
  // A file that does not exist yet cannot be written in place.
  faults = Faults{.open_error = EACCES};
  SetFileSystemCallsForTests(&calls);
  EXPECT_EQ(WriteConfigFile(Path("new.txt"), "new").cause, kCauseAccessDenied);
  SetFileSystemCallsForTests(nullptr);
  EXPECT_FALSE(fs::exists(Path("new.txt")));
}

// Written in place, a save that fails part-way (a disk filling up) would leave a mix of the two texts, such
// as "ip:  10..168.0.1": the old text goes back in, and the result says whether it did.
TEST_F(ConfigFileTest, AFailedSaveInPlacePutsTheOldTextBack) {
  const std::string old_text = "ip:  192.168.0.1\rsubmask:  255.255.255.0\r";
  const std::string new_text = "ip:  10.0.0.1\r";
  const std::string longer_text = new_text + std::string(60, 'x');
  struct Case {
    const char* name;
    Faults faults;
    std::string text;
    int cause;
    OldContents old_contents;
  };
  const Case cases[] = {
      {"disk full part-way",
       {.write_error = ENOSPC, .write_budget = 8},
       new_text,
       kCauseDiskFull,
       OldContents::kRestored},
      {"disk full past the old length",
       {.write_error = ENOSPC, .write_budget = 50},
       longer_text,
       kCauseDiskFull,
       OldContents::kRestored},
      {"the cut to the new length fails",
       {.truncate_error = EIO},
       new_text,
       kCauseIoError,
       OldContents::kRestored},
      {"the flush fails", {.fsync_error = EIO}, new_text, kCauseIoError, OldContents::kRestored},
      {"nothing written at all", {.write_error = ENOSPC}, new_text, kCauseDiskFull, OldContents::kKept},
      {"the old text cannot be read", {.read_error = EIO}, new_text, kCauseIoError, OldContents::kKept},
  };
  static const FileSystemCalls calls = FaultyCalls();
  const std::string path = Path("KT4_config.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, old_text);
    faults = c.faults;
    faults.open_error = EACCES;  // the folder takes no new file
    SetFileSystemCallsForTests(&calls);
    FileResult result = WriteConfigFile(path, c.text);
    SetFileSystemCallsForTests(nullptr);
    EXPECT_TRUE(faults.wrote_in_place);
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(result.old_contents, c.old_contents);
    EXPECT_EQ(Contents(path), old_text);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KT4_config.txt"});
  }

  // Writes that keep failing cannot put the old text back either, and the result says so.
  Put(path, old_text);
  faults = Faults{.open_error = EACCES, .write_error = EIO, .write_budget = 8, .failing_writes = 1000};
  SetFileSystemCallsForTests(&calls);
  FileResult result = WriteConfigFile(path, new_text);
  SetFileSystemCallsForTests(nullptr);
  EXPECT_EQ(result.cause, kCauseIoError);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(result.old_contents, OldContents::kNotRestored);

  // An old text over the load limit cannot be kept whole, so it is not written over.
  const std::string huge(kMaxConfigFileBytes + 1, 'h');
  Put(path, huge);
  faults = Faults{.open_error = EACCES};
  SetFileSystemCallsForTests(&calls);
  result = WriteConfigFile(path, new_text);
  SetFileSystemCallsForTests(nullptr);
  EXPECT_EQ(result.cause, kCauseOther);
  EXPECT_EQ(result.old_contents, OldContents::kKept);
  EXPECT_EQ(Contents(path), huge);
}

// Under a file-size limit (ulimit -f) a write past it raises SIGXFSZ, which ends a process that does not
// ignore it halfway through the save. Each case runs in a child with the limit below the new text's
// length and reports the save's result through a pipe.
TEST_F(ConfigFileTest, AFileSizeLimitIsAFailedSaveThatLeavesTheOldFile) {
  const std::string path = Path("KT4_config.txt");
  const std::string old_text = "old contents\r";
  const std::string new_text(64, 'n');
  static const FileSystemCalls calls = FaultyCalls();
  struct Case {
    const char* name;
    bool ignore_signal;
    bool in_place;
  };
  for (const Case& c : {Case{"the signal left alone", false, false}, Case{"a new file beside", true, false},
                        Case{"in place", true, true}}) {
    SCOPED_TRACE(c.name);
    Put(path, old_text);
    faults = Faults{.open_error = c.in_place ? EACCES : 0};
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      if (c.ignore_signal) {
        kt4::IgnoreFileSizeSignal();
      }
      const rlimit limit{32, 32};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(2);
      }
      SetFileSystemCallsForTests(&calls);
      FileResult result = WriteConfigFile(path, new_text);
      ::_exit(::write(report[1], &result, sizeof result) == sizeof result ? 0 : 3);
    }
    ::close(report[1]);
    FileResult result;
    bool reported = ::read(report[0], &result, sizeof result) == sizeof result;
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!c.ignore_signal) {
      // The limit holds here: a process that leaves the signal alone is ended by it.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
      for (const std::string& entry : Entries()) {
        if (entry != "KT4_config.txt") {
          fs::remove(Path(entry));  // the temporary that the ended process could not remove
        }
      }
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(reported);
    EXPECT_EQ(result.cause, kCauseDiskFull);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_EQ(result.old_contents, c.in_place ? OldContents::kRestored : OldContents::kKept);
    EXPECT_EQ(Contents(path), old_text);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KT4_config.txt"});
  }
}

}  // namespace
}  // namespace kt4::usb
