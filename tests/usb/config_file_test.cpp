// The configuration file on disk: loads that refuse what is not a small regular file, saves that never
// destroy the file they replace, and the failure causes.
#include "usb/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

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
  ASSERT_EQ(WriteConfigFile(path, "ip:  1.2.3.4\r"), kCauseOk);
  std::string loaded = "untouched";
  ASSERT_EQ(ReadConfigFile(path, &loaded), kCauseOk);
  EXPECT_EQ(loaded, "ip:  1.2.3.4\r");
  // A second save replaces the contents and keeps the file's permissions.
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(WriteConfigFile(path, "x"), kCauseOk);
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
  ASSERT_EQ(WriteConfigFile(Path("link.txt"), "new"), kCauseOk);
  EXPECT_TRUE(fs::is_symlink(Path("link.txt"))) << "the link stays a link";
  EXPECT_EQ(Contents(real), "new");
}

TEST_F(ConfigFileTest, LoadRefusesWhatIsNotASmallRegularFile) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = Path("big.txt");
  Put(big, std::string(70 * 1024, 'a'));
  std::string limit = Path("limit.txt");
  Put(limit, std::string(kMaxConfigFileBytes, 'a'));
  struct Case {
    std::string path;
    int cause;
  };
  for (const Case& c : {Case{fifo, kCauseOther}, Case{big, kCauseOther}, Case{"/dev/null", kCauseOther},
                        Case{dir_, kCauseAccessDenied}, Case{Path("missing.txt"), kCauseNotFound},
                        Case{Path("no/such/folder.txt"), kCauseBadPath}, Case{big + "/x", kCauseBadPath}}) {
    std::string bytes = "untouched";
    EXPECT_EQ(ReadConfigFile(c.path, &bytes), c.cause) << c.path;
    EXPECT_EQ(bytes, "untouched") << c.path;
  }
  std::string bytes;
  EXPECT_EQ(ReadConfigFile(limit, &bytes), kCauseOk) << "64 KiB exactly is still taken";
  EXPECT_EQ(bytes.size(), kMaxConfigFileBytes);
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
    EXPECT_EQ(WriteConfigFile(c.path, "x"), c.cause) << c.path;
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
  EXPECT_EQ(FileFailureMessage(13), "Nie udało się otworzyć pliku: 13");
}

// The writer's system calls with failures on demand.
struct Faults {
  int open_error = 0;      // every exclusive create fails with this
  int in_place_error = 0;  // opening the file itself fails with this
  int write_error = 0;     // the first write fails with this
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
  calls.write = [](int fd, const void* bytes, std::size_t count) -> long {
    if (faults.write_error != 0) {
      errno = faults.write_error;
      return -1;
    }
    // Two bytes at a time: a short write must not end the save.
    return static_cast<long>(::write(fd, bytes, count < 2 ? count : 2));
  };
  calls.fsync = ::fsync;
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
      {"input/output error", {.write_error = EIO}, kCauseIoError},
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
    EXPECT_EQ(WriteConfigFile(path, "new contents"), c.cause);
    SetFileSystemCallsForTests(nullptr);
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
  EXPECT_EQ(WriteConfigFile(path, "new"), kCauseOk);
  SetFileSystemCallsForTests(nullptr);
  EXPECT_TRUE(faults.wrote_in_place);
  EXPECT_EQ(Contents(path), "new") << "written over and cut to the new length";
  // A file that does not exist yet cannot be written in place.
  faults = Faults{.open_error = EACCES};
  SetFileSystemCallsForTests(&calls);
  EXPECT_EQ(WriteConfigFile(Path("new.txt"), "new"), kCauseAccessDenied);
  SetFileSystemCallsForTests(nullptr);
  EXPECT_FALSE(fs::exists(Path("new.txt")));
}

}  // namespace
}  // namespace kt4::usb
