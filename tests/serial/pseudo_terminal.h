// A pseudo-terminal that a test opens itself, standing in for an adapter: the code under test opens the
// slave path; the test plays the converter on the master, and keeps a slave descriptor of its own to
// look at the terminal's settings as the kernel holds them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace kt4::tests {

// A liveness bound: long enough for any load of the machine, short enough to end a broken test.
inline constexpr std::chrono::seconds kLiveness{10};

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      return;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  ~PseudoTerminal() {
    CloseMaster();
    if (slave_ >= 0) {
      ::close(slave_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The test's own slave descriptor.
  int slave() const { return slave_; }

  // The far end hangs up.
  void CloseMaster() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  // The terminal's settings as the kernel holds them.
  termios Mode() const {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return mode;
  }

  // Writes all of `bytes` to the master (the converter speaks).
  bool Send(const std::string& bytes) const {
    std::size_t done = 0;
    auto give_up = std::chrono::steady_clock::now() + kLiveness;
    while (done < bytes.size() && std::chrono::steady_clock::now() < give_up) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd watched{master_, POLLOUT, 0};
        ::poll(&watched, 1, 100);
      }
    }
    return done == bytes.size();
  }

  // Reads from the master until `count` bytes came or the liveness bound ran out.
  std::string Receive(std::size_t count) const {
    std::string got;
    auto give_up = std::chrono::steady_clock::now() + kLiveness;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else {
        pollfd watched{master_, POLLIN, 0};
        ::poll(&watched, 1, 100);
      }
    }
    return got;
  }

  // Waits until the terminal's input queue holds at least `count` bytes (delivery through a pty is
  // asynchronous in the kernel), within the liveness bound.
  bool WaitForInput(std::size_t count) const {
    auto give_up = std::chrono::steady_clock::now() + kLiveness;
    while (std::chrono::steady_clock::now() < give_up) {
      int queued = 0;
      if (::ioctl(slave_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count) {
        return true;
      }
      ::usleep(1000);
    }
    return false;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace kt4::tests
