// Opening a named file for reading: which kinds are opened, and that a device's own open never runs.
#include "platform/base/safe_open.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace kt4 {
namespace {

// Checks the opening of a path for reading when the caller states which kinds it takes: regular
// files only, or pipes too. A result carries a descriptor, an error number and a wrong-kind flag,
// and the tests tell the outcomes apart for a file, a folder, devices, a FIFO and a missing name.
// Each test gets its own temporary folder with a three-byte file and a FIFO, and closes any
// descriptor it receives.
class SafeOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::mkdtemp(folder_), nullptr);
    regular_ = std::string(folder_) + "/file";
    fifo_ = std::string(folder_) + "/fifo";
    int fd = ::open(regular_.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "kt4", 3), 3);
    ::close(fd);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    ::unlink(regular_.c_str());
    ::unlink(fifo_.c_str());
    ::rmdir(folder_);
  }

  // mkdtemp replaces the X's in place, so this is a writable array and not a pointer to a literal.
  char folder_[32] = "/tmp/kt4-safe-open-XXXXXX";
  std::string regular_;
  std::string fifo_;
};

TEST_F(SafeOpenTest, OpensOnlyTheKindsTheCallerTakes) {
  struct Case {
    std::string path;
    ReadableKinds kinds;
    bool opened;
    int error;
  };
  // A folder reports EISDIR and the wrong kind together; a refused device or FIFO reports the
  // wrong kind with error 0. The FIFO has no writer, so a plain blocking open of it would never
  // return.
  const Case cases[] = {
      {regular_, ReadableKinds::kRegularOnly, true, 0},
      {regular_, ReadableKinds::kRegularOrPipe, true, 0},
      {folder_, ReadableKinds::kRegularOnly, false, EISDIR},
      {folder_, ReadableKinds::kRegularOrPipe, false, EISDIR},
      {"/dev/null", ReadableKinds::kRegularOnly, false, 0},
      {"/dev/null", ReadableKinds::kRegularOrPipe, false, 0},
      {fifo_, ReadableKinds::kRegularOnly, false, 0},
      {std::string(folder_) + "/missing", ReadableKinds::kRegularOrPipe, false, ENOENT},
  };
  for (const Case& c : cases) {
    OpenedForReading opened = OpenForReading(c.path, c.kinds);
    EXPECT_EQ(opened.fd >= 0, c.opened) << c.path;
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(opened.wrong_kind, !c.opened && c.error != ENOENT) << c.path;
    if (opened.fd >= 0) {
      char bytes[8] = {};
      EXPECT_EQ(::read(opened.fd, bytes, sizeof bytes), 3) << c.path;
      ::close(opened.fd);
    }
  }
}

TEST_F(SafeOpenTest, APipeIsReadWhereThePipeIsTaken) {
  // The writer opens its end once the reader has; it blocks until then, as a shell's process
  // substitution does.
  std::thread writer([this] {
    int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "secret\n", 7);
      ::close(fd);
    }
  });
  OpenedForReading opened = OpenForReading(fifo_, ReadableKinds::kRegularOrPipe);
  ASSERT_GE(opened.fd, 0) << opened.error;
  EXPECT_FALSE(opened.regular);
  char bytes[16] = {};
  // The writer may not have written yet, so the read has to wait for the 7 bytes; on a
  // non-blocking descriptor it could return 0 or -1.
  EXPECT_EQ(::read(opened.fd, bytes, sizeof bytes), 7);
  ::close(opened.fd);
  writer.join();
}

// A device that is refused was never opened: no open event reaches a watch on it.
TEST_F(SafeOpenTest, ARefusedDeviceIsNeverOpened) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string because ptsname may return a static buffer.
  const std::string terminal = ::ptsname(master);
  // Non-blocking, so that reading with no event pending returns -1 at once and does not hang the
  // test.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, terminal.c_str(), IN_OPEN), 0);

  OpenedForReading opened = OpenForReading(terminal, ReadableKinds::kRegularOrPipe);
  EXPECT_LT(opened.fd, 0);
  EXPECT_TRUE(opened.wrong_kind);
  char events[256];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the terminal was opened";

  // The watch does see a real open.
  int fd = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Without this check, a watch that never reports anything would also pass the test above.
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(fd);
  ::close(watch);
  ::close(master);
}

}  // namespace
}  // namespace kt4
