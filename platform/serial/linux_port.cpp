// A serial port on Linux: termios on the device node, the same code for a USB adapter (/dev/ttyUSBn)
// and for a simulator's pseudo-terminal. The descriptor is non-blocking; every wait is a poll() against
// a deadline of the clock service.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "platform/serial/linux_backend.h"
#include "platform/serial/port_error.h"

namespace kt4::serial {
namespace {

struct Speed {
  std::uint32_t bits_per_second;
  speed_t constant;
};

// Every rate that Linux names; B134 is the historic 134.5.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kFormatBits = CSIZE | CSTOPB | PARENB | PARODD;

// The errors with which a terminal reports that its far end hung up or its adapter was pulled.
Status FromErrno(int error) {
  switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
      return Status::kHungUp;
    default:
      return Status::kIoError;
  }
}

// Whole milliseconds until `deadline`, rounded up so that poll() never wakes before it; 0 once it passed.
int MillisecondsUntil(clock::TimePoint deadline) {
  clock::Duration left = deadline - clock::Now();
  if (left <= clock::Duration::zero()) {
    return 0;
  }
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

class TerminalPort final : public Port {
 public:
  explicit TerminalPort(int fd) : fd_(fd) {}
  ~TerminalPort() override {
    // The driver keeps the flag after the close: the next program gets the port as it was.
    if (latency_.changed) {
      RestoreLatency(fd_, latency_.old_flags);
    }
    // A terminal can outlive this descriptor (a simulator keeps its pty open), and its exclusive mode
    // with it: give the mode up, or nobody but root could open the port again.
    if (exclusive_) {
      ::ioctl(fd_, TIOCNXCL);
    }
    // Output that a stalled adapter never took would hold the close for the terminal's closing wait.
    ::tcflush(fd_, TCOFLUSH);
    ::close(fd_);  // also drops the flock
  }
  TerminalPort(const TerminalPort&) = delete;
  TerminalPort& operator=(const TerminalPort&) = delete;

  // Claims the port for this descriptor alone. EBUSY when another one holds it.
  int TakeExclusive() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    // Exclusive mode does not keep root out, so a holder that set it is found by asking.
    int held = 0;
    if (::ioctl(fd_, TIOCGEXCL, &held) == 0 && held != 0) {
      return EBUSY;
    }
    if (::ioctl(fd_, TIOCEXCL) != 0) {
      return errno;
    }
    exclusive_ = true;
    return 0;
  }

  // Raw bytes both ways, no flow control, and line errors never made into bytes.
  int MakeRaw() {
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) {
      return errno;
    }
    ::cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~CRTSCTS;
    mode.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A break is dropped; with INPCK off a byte with a parity error passes as it came, as FTDI's own
    // library delivers it to programs, instead of becoming a 0 byte or a 0xFF 0x00 mark that the reply
    // readers would take for text the console sent.
    mode.c_iflag |= IGNBRK | IGNPAR;
    mode.c_iflag &= ~(BRKINT | PARMRK | INPCK | ISTRIP);
    // VMIN 1: a non-blocking read of an empty queue then fails with EAGAIN; with VMIN 0 it would give 0,
    // which could not be told from the end of file of a hang-up.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0) {
      return errno;
    }
    return 0;
  }

  // Asks the driver to hand received bytes on at once; a port without a serial driver (a pty) refuses,
  // and works as it is.
  void AskForLowLatency() { latency_ = RequestLowLatency(fd_); }

  Status SetBaudRate(std::uint32_t bits_per_second) override {
    error_ = 0;
    std::optional<speed_t> speed = SpeedConstant(bits_per_second);
    if (!speed) {
      return Status::kMismatch;
    }
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) {
      return Failed(errno);
    }
    ::cfsetispeed(&mode, *speed);
    ::cfsetospeed(&mode, *speed);
    termios taken{};
    if (Status status = Apply(mode, &taken); status != Status::kOk) {
      return status;
    }
    return ::cfgetispeed(&taken) == *speed && ::cfgetospeed(&taken) == *speed ? Status::kOk
                                                                              : Status::kMismatch;
  }

  Status SetFormat(const LineFormat& format) override {
    error_ = 0;
    tcflag_t bits = 0;
    switch (format.data_bits) {
      case 5:
        bits = CS5;
        break;
      case 6:
        bits = CS6;
        break;
      case 7:
        bits = CS7;
        break;
      case 8:
        bits = CS8;
        break;
      default:
        return Status::kMismatch;
    }
    if (format.stop_bits == StopBits::kTwo) {
      bits |= CSTOPB;
    }
    if (format.parity != Parity::kNone) {
      bits |= PARENB;
    }
    if (format.parity == Parity::kOdd) {
      bits |= PARODD;
    }
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) {
      return Failed(errno);
    }
    mode.c_cflag = (mode.c_cflag & ~(kFormatBits | CMSPAR)) | bits;
    termios taken{};
    if (Status status = Apply(mode, &taken); status != Status::kOk) {
      return status;
    }
    return (taken.c_cflag & kFormatBits) == bits ? Status::kOk : Status::kMismatch;
  }

  Status Purge(bool rx, bool tx) override {
    error_ = 0;
    if (!rx && !tx) {
      return Status::kOk;
    }
    int queues = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    return ::tcflush(fd_, queues) == 0 ? Status::kOk : Failed(errno);
  }

  Status ReadUntil(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, ReplyEnds ends,
                   std::size_t* received) override {
    return ReadWhile(buffer, count, timeout, received, [&] {
      return *received == count ||
             EndsWithAny(std::string_view(reinterpret_cast<const char*>(buffer), *received), ends);
    });
  }

  Status ReadArrived(std::uint8_t* buffer, std::size_t count, clock::Duration timeout,
                     std::size_t* received) override {
    return ReadWhile(buffer, count, timeout, received, [&] { return *received > 0; });
  }

  clock::Duration LatencyTimer() const override {
    return latency_.granted ? std::chrono::milliseconds(1) : std::chrono::milliseconds(16);
  }

  Status Write(const std::uint8_t* bytes, std::size_t count, clock::Duration timeout,
               std::size_t* written) override;

  int SystemError() const override { return error_; }

 private:
  // A failed system call: its error kept for SystemError.
  Status Failed(int error) {
    error_ = error;
    return FromErrno(error);
  }

  // Reads what arrives until `complete()` holds or the timeout has run out (a short count is kOk).
  template <typename Complete>
  Status ReadWhile(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, std::size_t* received,
                   Complete complete) {
    error_ = 0;
    *received = 0;
    if (count == 0) {
      return HungUpNow() ? Status::kHungUp : Status::kOk;
    }
    const clock::TimePoint deadline = clock::Deadline(timeout);
    if (clock::IsVirtual()) {
      // Nothing waits in virtual time: the peers in the process answer first, then the read takes what
      // is there and the clock moves on as far as a real read would have waited.
      clock::Settle();
      Status status = Drain(buffer, count, received);
      if (status == Status::kOk && !complete()) {
        clock::AdvanceTo(deadline);
      }
      return status;
    }
    bool hang_up_seen = false;
    for (;;) {
      Status status = Drain(buffer, count, received);
      if (status != Status::kOk || complete()) {
        return status;
      }
      if (hang_up_seen) {
        return Status::kHungUp;
      }
      int wait = MillisecondsUntil(deadline);
      if (wait == 0) {
        return Status::kOk;  // the timeout ran out: a short count
      }
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, wait) < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        return Failed(errno);
      }
      // Bytes that came before the hang-up are still taken by the next drain.
      hang_up_seen = (watched.revents & kHangUpEvents) != 0;
    }
  }

  bool HungUpNow() {
    pollfd watched{fd_, POLLIN | POLLOUT, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & kHangUpEvents) != 0;
  }

  // Sets `mode` and reads back what the driver took: tcsetattr succeeds when any part of it did.
  Status Apply(const termios& mode, termios* taken) {
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0 || ::tcgetattr(fd_, taken) != 0) {
      return Failed(errno);
    }
    return Status::kOk;
  }

  // Reads what has arrived, up to the count, without waiting.
  Status Drain(std::uint8_t* buffer, std::size_t count, std::size_t* received) {
    while (*received < count) {
      ssize_t n = ::read(fd_, buffer + *received, count - *received);
      if (n > 0) {
        *received += static_cast<std::size_t>(n);
      } else if (n == 0) {
        return Status::kHungUp;  // end of file: the far end hung up
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        return Status::kOk;
      } else {
        return Failed(errno);
      }
    }
    return Status::kOk;
  }

  const int fd_;
  bool exclusive_ = false;
  LowLatency latency_;
  int error_ = 0;  // of the last call: SystemError
};

Status TerminalPort::Write(const std::uint8_t* bytes, std::size_t count, clock::Duration timeout,
                           std::size_t* written) {
  error_ = 0;
  *written = 0;
  if (count == 0) {
    return HungUpNow() ? Status::kHungUp : Status::kOk;
  }
  const clock::TimePoint deadline = clock::Deadline(timeout);
  bool hang_up_seen = false;
  bool settled = false;
  for (;;) {
    while (*written < count) {
      ssize_t n = ::write(fd_, bytes + *written, count - *written);
      if (n > 0) {
        *written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        return n < 0 ? Failed(errno) : Status::kIoError;
      }
    }
    if (*written == count) {
      return Status::kOk;
    }
    if (hang_up_seen) {
      return Status::kHungUp;
    }
    if (clock::IsVirtual()) {
      // One more try once the peers in the process have read, then the whole timeout is spent.
      if (!settled) {
        clock::Settle();
        settled = true;
        continue;
      }
      clock::AdvanceTo(deadline);
      return Status::kTimedOut;
    }
    int wait = MillisecondsUntil(deadline);
    if (wait == 0) {
      return Status::kTimedOut;
    }
    pollfd watched{fd_, POLLOUT, 0};
    if (::poll(&watched, 1, wait) < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return Failed(errno);
    }
    hang_up_seen = (watched.revents & kHangUpEvents) != 0;
  }
}

}  // namespace

LowLatency RequestLowLatency(int fd) {
  LowLatency result;
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0) {
    return result;
  }
  result.old_flags = info.flags;
  if ((info.flags & ASYNC_LOW_LATENCY) != 0) {
    result.granted = true;
    return result;
  }
  info.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &info) != 0) {
    return result;
  }
  result.granted = true;
  result.changed = true;
  return result;
}

void RestoreLatency(int fd, int old_flags) {
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0) {
    return;
  }
  info.flags = (info.flags & ~ASYNC_LOW_LATENCY) | (old_flags & ASYNC_LOW_LATENCY);
  ::ioctl(fd, TIOCSSERIAL, &info);
}

std::optional<speed_t> SpeedConstant(std::uint32_t bits_per_second) {
  for (const Speed& speed : kSpeeds) {
    if (speed.bits_per_second == bits_per_second) {
      return speed.constant;
    }
  }
  return std::nullopt;
}

std::unique_ptr<Port> OpenTerminal(const std::string& path, int* error) {
  // O_NOCTTY: a program started from the desktop leads a session without a terminal and would take the
  // port as its controlling terminal, then die of SIGHUP when the far end hangs up. O_NONBLOCK: the open
  // does not wait for a carrier, and reads and writes wait in poll() against their deadlines.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  auto port = std::make_unique<TerminalPort>(fd);
  int failure = ::isatty(fd) ? 0 : ENOTTY;
  if (failure == 0) {
    failure = port->TakeExclusive();
  }
  if (failure == 0) {
    failure = port->MakeRaw();
  }
  if (failure != 0) {
    *error = failure;
    return nullptr;
  }
  port->AskForLowLatency();
  *error = 0;
  return port;
}

std::optional<std::string> OpenFailureNote(const std::string& path, int error) {
  const char* cure = nullptr;
  switch (ClassifyPortError(error)) {
    case PortTrouble::kNotPermitted:
      cure =
          "install the udev rule 60-kt4config.rules and replug the adapter, or add your user to the "
          "dialout group and log in again";
      break;
    case PortTrouble::kBusy:
      cure = "another program holds the port: close it and try again";
      break;
    case PortTrouble::kNone:
    case PortTrouble::kGone:
    case PortTrouble::kOther:
      return std::nullopt;
  }
  // One line, whatever the path holds (it may come from the environment).
  std::string shown = path;
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
      '?');
  return std::string(program_invocation_short_name) + ": cannot open " + shown + ": " +
         std::generic_category().message(error) + "; " + cure;
}

}  // namespace kt4::serial
