// Where kt4ctl's password comes from: a password file of any kind that can carry one (a file, a pipe),
// never a device, whose open would reset the board behind it.
#include "cli/password.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

#include "cli/kt4ctl.h"

namespace kt4::cli {
namespace {

using ::testing::HasSubstr;

class PasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(kPasswordVariable);
    // mkdtemp writes the name it chose over the six X's in folder_, so Path() gives a usable path
    // only after this line.
    ASSERT_NE(::mkdtemp(folder_), nullptr);
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so each path that Path() handed out is unlinked first;
    // one that was never created just makes unlink fail, which is ignored.
    for (const std::string& path : made_) {
      ::unlink(path.c_str());
    }
    ::rmdir(folder_);
  }
  std::string Path(const char* name) {
    made_.push_back(std::string(folder_) + "/" + name);
    return made_.back();
  }

  char folder_[32] = "/tmp/kt4-password-XXXXXX";
  std::vector<std::string> made_;
};

TEST_F(PasswordFileTest, AFileOrAPipeGivesItsFirstLine) {
  const std::string file = Path("password");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "tajne\r\nreszta\n", 14), 14);
  ::close(fd);
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    int end = ::open(fifo.c_str(), O_WRONLY);
    if (end >= 0) {
      (void)!::write(end, "z potoku\n", 9);
      ::close(end);
    }
  });
  for (const auto& [path, password] : {std::pair{file, "tajne"}, std::pair{fifo, "z potoku"}}) {
    std::ostringstream err;
    int status = -1;
    EXPECT_EQ(ReadPassword({path, "Password: "}, err, &status), std::optional<std::string>(password)) << path;
    EXPECT_EQ(err.str(), "") << path;
  }
  // The writer waits in its open until the pipe has a reader: where ReadPassword never opened it, this
  // reader lets the writer go, so that a refused pipe fails the test instead of hanging it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(reader);
}

TEST_F(PasswordFileTest, ADeviceOrAFolderIsRefusedUnopened) {
  // /dev/null can be opened and read by anyone, so its refusal has to come from what it is and not
  // from a failed open.
  for (const std::string& path : {std::string("/dev/null"), std::string(folder_)}) {
    std::ostringstream err;
    int status = -1;
    EXPECT_EQ(ReadPassword({path, "Password: "}, err, &status), std::nullopt) << path;
    EXPECT_EQ(status, kExitUsage) << path;
    EXPECT_THAT(err.str(), HasSubstr("cannot read the password file " + path)) << path;
  }
}

}  // namespace
}  // namespace kt4::cli
