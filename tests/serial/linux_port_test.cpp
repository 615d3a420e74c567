// The system's serial port on a pseudo-terminal: raw settings and their read-back, the exclusive open,
// reads against a total deadline, writes, purge, hang-ups, and the controlling terminal. Real time
// throughout (pty delivery is asynchronous in the kernel); time bounds are liveness bounds.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/linux_backend.h"
#include "tests/serial/pseudo_terminal.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;
using tests::kLiveness;
using tests::PseudoTerminal;
using SteadyClock = std::chrono::steady_clock;

// The fixture gives each test its own pseudo-terminal. The test plays the far end through the
// master side (Send, Receive, CloseMaster), while the port under test opens the slave by its path.
// The fixture also keeps a slave descriptor of its own, so terminal state can be inspected without
// going through the port.
class LinuxPort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal"; }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
  // failed open therefore comes back as null, and callers that go on to use the port must stop on
  // null themselves. The -1 start value makes an error that was not filled in show up in the
  // message.
  std::unique_ptr<Port> Open() {
    int error = -1;
    std::unique_ptr<Port> port = OpenTerminal(pty_.path(), &error);
    EXPECT_NE(port, nullptr) << pty_.path() << ": " << std::strerror(error);
    return port;
  }

  // The time taken is measured on the steady clock, not on clock::Now(), so it shows real waiting
  // even while a test runs in virtual time.
  struct ReadResult {
    Status status;
    std::string bytes;
    SteadyClock::duration took;
  };
  // Asks for exactly `count` bytes and cuts the string at the number received, so a short read
  // shows as a shorter string. A count of 0 is allowed and passes an empty buffer.
  static ReadResult Read(Port& port, std::size_t count, clock::Duration timeout) {
    std::vector<std::uint8_t> buffer(count);
    std::size_t received = 0;
    auto start = SteadyClock::now();
    Status status = port.Read(buffer.data(), count, timeout, &received);
    return {status, std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
            SteadyClock::now() - start};
  }
  static Status Write(Port& port, const std::string& bytes, clock::Duration timeout = 1000ms,
                      std::size_t* written = nullptr) {
    std::size_t done = 0;
    Status status =
        port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), timeout, &done);
    if (written != nullptr) {
      *written = done;
    }
    return status;
  }

  // Outlives the ports that tests hold in local variables, so those are closed before the terminal
  // goes away.
  PseudoTerminal pty_;
};

// --- Settings --------------------------------------------------------------------------------------

TEST_F(LinuxPort, OpenMakesACookedTerminalRaw) {
  // Sets flags that the port must clear and clears flags that it must set, so the checks on them
  // cannot pass merely because the terminal started out that way.
  termios cooked = pty_.Mode();
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_iflag |= ICRNL | IXON | IXOFF | BRKINT | PARMRK | INPCK | ISTRIP;
  cooked.c_iflag &= ~(IGNBRK | IGNPAR);
  cooked.c_cflag &= ~(CLOCAL | CREAD);
  cooked.c_cflag |= CRTSCTS;
  ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);

  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  termios mode = pty_.Mode();
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY), 0u)
      << "translation or flow control";
  EXPECT_EQ(mode.c_iflag & (BRKINT | PARMRK | INPCK | ISTRIP), 0u) << "line errors turned into bytes";
  // With these two set, a break and bytes with framing or parity errors are dropped. With IGNBRK,
  // BRKINT and PARMRK all clear, a break would be read as a zero byte.
  EXPECT_EQ(mode.c_iflag & (IGNBRK | IGNPAR), tcflag_t{IGNBRK | IGNPAR});
  // CLOCAL makes the terminal ignore the modem control lines, so a missing carrier does not
  // matter; CREAD turns the receiver on.
  EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(mode.c_cflag & CRTSCTS, 0u);
  // With VMIN at 0, a read() that finds nothing returns 0, which looks the same as end of file.
  // One byte at least and no inter-byte timer keeps the two apart and leaves timeouts to the port.
  EXPECT_EQ(mode.c_cc[VMIN], 1);
  EXPECT_EQ(mode.c_cc[VTIME], 0);

  // Raw both ways: CR and LF pass untouched, nothing is echoed.
  ASSERT_TRUE(pty_.Send("a\rb\n"));
  // With ICRNL still on, the carriage return would arrive as a second line feed: "a\nb\n".
  ReadResult read = Read(*port, 4, 60s);
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "a\rb\n");
  // This covers output and echo together. With ONLCR in force the far end would get five bytes,
  // "c\rd\r\n", and its first four would not match. With echo on, the earlier "a\rb\n" would come
  // back ahead of them.
  EXPECT_EQ(Write(*port, "c\rd\n"), Status::kOk);
  EXPECT_EQ(pty_.Receive(4), "c\rd\n");
}

TEST_F(LinuxPort, SpeedIsSetAndReadBack) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // Pairs each rate with its termios constant, because a B constant need not equal the rate as a
  // number.
  const struct {
    std::uint32_t rate;
    speed_t constant;
  } rates[] = {{300, B300},       {600, B600},       {1200, B1200},      {2400, B2400},   {4800, B4800},
               {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600}, {115200, B115200},
               {230400, B230400}, {921600, B921600}, {4000000, B4000000}};
  // All rates go through one open port, so each step has to replace the speed left by the step
  // before.
  for (const auto& row : rates) {
    EXPECT_EQ(port->SetBaudRate(row.rate), Status::kOk) << row.rate;
    termios mode = pty_.Mode();
    EXPECT_EQ(::cfgetospeed(&mode), row.constant) << row.rate;
    EXPECT_EQ(::cfgetispeed(&mode), row.constant) << row.rate;
  }

  // A rate without a termios constant (the "38400 bit/s" entry's 38600, say) fails and changes nothing.
  ASSERT_EQ(port->SetBaudRate(19200), Status::kOk);
  // 19200 is the known speed that every refusal must leave in place. 38600 would end as B38400 if
  // the port rounded to the nearest rate, 0 would be B0, which in termios means hang up, and
  // 4000001 is one above the highest rate in the table.
  for (std::uint32_t rate : {38600u, 0u, 1u, 12345u, 4000001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(port->SetBaudRate(rate), Status::kMismatch) << rate;
    termios mode = pty_.Mode();
    EXPECT_EQ(::cfgetospeed(&mode), speed_t{B19200}) << rate;
  }
}

TEST_F(LinuxPort, FormatIsSetAndReadBack) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // The rows run in order on one port. Two stop bits, then one, then two again shows that CSTOPB
  // is both set and cleared.
  const struct {
    LineFormat format;
    Status status;
    tcflag_t stop_bits;  // CSTOPB as the terminal holds it afterwards
  } rows[] = {
      {{8, StopBits::kTwo, Parity::kNone}, Status::kOk, CSTOPB},
      {{8, StopBits::kOne, Parity::kNone}, Status::kOk, 0},
      {{8, StopBits::kTwo, Parity::kNone}, Status::kOk, CSTOPB},
      // A pseudo-terminal has no line: the kernel keeps it at 8 bits without parity, whatever is asked,
      // and the read-back tells.
      {{8, StopBits::kOne, Parity::kEven}, Status::kMismatch, 0},
      {{8, StopBits::kOne, Parity::kOdd}, Status::kMismatch, 0},
      {{7, StopBits::kOne, Parity::kNone}, Status::kMismatch, 0},
      // Word lengths that no terminal has.
      {{9, StopBits::kOne, Parity::kNone}, Status::kMismatch, 0},
      {{0, StopBits::kOne, Parity::kNone}, Status::kMismatch, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.format.data_bits << " data bits, parity " << static_cast<int>(row.format.parity)
                 << ", stop " << static_cast<int>(row.format.stop_bits));
    EXPECT_EQ(port->SetFormat(row.format), row.status);
    termios mode = pty_.Mode();
    EXPECT_EQ(mode.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(mode.c_cflag & PARENB, 0u);
    // CSTOPB is compared only after a kOk. What a refused format leaves in that bit is not pinned
    // down.
    if (row.status == Status::kOk) {
      EXPECT_EQ(mode.c_cflag & CSTOPB, row.stop_bits);
    }
  }
}

// --- Exclusive use ---------------------------------------------------------------------------------

// Runs `child` in a forked process and gives its exit code (-1 when it did not exit normally).
template <typename Child>
int InChildProcess(Child child) {
  // The child leaves through _exit(), which skips exit handlers and the flushing of stdio buffers
  // copied from the parent, so test output is not written twice. The parent waits for it, so the
  // child's copies of open descriptors are gone when this function returns.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);  // a broken child must not hang the test
    ::_exit(child());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  // A child killed by a signal, such as its own alarm, gives -1, which matches none of the exit
  // codes the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LinuxPort, AHeldPortFailsEveryOtherOpenUntilClosed) {
  const std::string path = pty_.path();
  // Gives 0 when the open succeeds, 1 when it fails with EBUSY and 2 for any other error, so the
  // same lambda can serve as a child's exit code. A port it does open is closed again on return
  // and does not block the next check.
  auto open_elsewhere = [&] {
    int error = 0;
    std::unique_ptr<Port> port = OpenTerminal(path, &error);
    return port != nullptr ? 0 : (error == EBUSY ? 1 : 2);
  };

  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  int held = 0;
  // Exclusive mode belongs to the terminal and not to one descriptor, so it can be queried through
  // the fixture's slave. That descriptor was open beforehand and keeps working, as the mode only
  // refuses new opens.
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &held), 0);
  EXPECT_EQ(held, 1) << "the terminal is not in exclusive mode";

  EXPECT_EQ(open_elsewhere(), 1) << "a second open in the same process";
  EXPECT_EQ(InChildProcess(open_elsewhere), 1) << "an open from another process";

  // The child from the previous check has already been waited for, so its inherited copy of the
  // port's descriptor cannot keep the port held.
  port.reset();
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &held), 0);
  EXPECT_EQ(held, 0) << "exclusive mode outlived the close";
  EXPECT_EQ(InChildProcess(open_elsewhere), 0) << "after the close, from another process";
  EXPECT_EQ(open_elsewhere(), 0) << "after the close, in the same process";
}

TEST_F(LinuxPort, APortThatAnotherProgramHoldsIsLeftAlone) {
  const int slave = pty_.slave();
  // Two ways in which another program may hold a port. An flock belongs to the open file
  // description, so a lock taken on the fixture's slave conflicts with one tried through a new
  // open of the path, even inside one process.
  const struct {
    const char* how;
    bool (*take)(int fd);
    bool (*release)(int fd);
  } rows[] = {
      {"exclusive mode", [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; },
       [](int fd) { return ::ioctl(fd, TIOCNXCL) == 0; }},
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; },
       [](int fd) { return ::flock(fd, LOCK_UN) == 0; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    ASSERT_TRUE(row.take(slave));
    int error = 0;
    EXPECT_EQ(OpenTerminal(pty_.path(), &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    int held = -1;
    ASSERT_EQ(::ioctl(slave, TIOCGEXCL, &held), 0);
    // The flag must be as the holder left it: set in the first row, clear in the flock row. The
    // second row would catch an open that switches exclusive mode on, then finds the lock taken
    // and fails without switching it off.
    EXPECT_EQ(held != 0, row.how == std::string("exclusive mode"))
        << "the failed open changed the terminal's exclusive mode";
    ASSERT_TRUE(row.release(slave));
    // The port is a temporary, closed at the end of this statement, so the next row finds the
    // terminal free.
    EXPECT_NE(Open(), nullptr);
  }
}

// Needs no pseudo-terminal, hence no fixture. /dev/null can be opened but is no terminal, so the
// second row tests a failure after a successful open, while the first fails in the open itself.
TEST(LinuxPortOpen, WhatIsNoTerminalFails) {
  const struct {
    const char* path;
    int error;
  } rows[] = {{"/nonexistent/ttyUSB0", ENOENT}, {"/dev/null", ENOTTY}};
  for (const auto& row : rows) {
    int error = 0;
    EXPECT_EQ(OpenTerminal(row.path, &error), nullptr) << row.path;
    EXPECT_EQ(error, row.error) << row.path;
  }
}

// --- Reading ---------------------------------------------------------------------------------------

TEST_F(LinuxPort, ReadGivesAShortCountWhenTheTimeoutRunsOut) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("#> "));
  // Delivery is asynchronous, so the test waits until all three bytes are readable. The read then
  // falls short only because nothing more comes.
  ASSERT_TRUE(pty_.WaitForInput(3));
  ReadResult read = Read(*port, 6000, 300ms);
  // Running out of time is not an error for Read: 3 bytes out of 6000 still give kOk. A caller has
  // to look at the count to notice a short read.
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "#> ");
  EXPECT_GE(read.took, 300ms) << "returned before its timeout";
  EXPECT_LT(read.took, kLiveness);

  // Nothing at all is a short count too.
  read = Read(*port, 6000, 100ms);
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "");
}

TEST_F(LinuxPort, ReadReturnsOnceTheCountHasArrived) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("0123456789tail"));
  // 14 bytes are sent and 10 are asked for. The other four must not be lost, which the second read
  // checks.
  ReadResult read = Read(*port, 10, 600s);
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "0123456789");
  EXPECT_LT(read.took, kLiveness) << "waited for the timeout with the count there";
  EXPECT_EQ(Read(*port, 4, 600s).bytes, "tail");
}

TEST_F(LinuxPort, ReadGathersBytesThatTrickleIn) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // The five bytes are sent at least 50 ms apart, so the read has to add up several small arrivals
  // and go on waiting between them.
  std::thread converter([&] {
    for (char c : std::string("login")) {
      std::this_thread::sleep_for(50ms);
      pty_.Send(std::string(1, c));
    }
  });
  ReadResult read = Read(*port, 5, 600s);
  // Joined before anything can return from the test: destroying a thread that is still joinable
  // ends the whole program.
  converter.join();
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "login");
  EXPECT_LT(read.took, kLiveness);
}

TEST_F(LinuxPort, ReadTimeoutIsOneDeadlineNotAGapBetweenBytes) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // The converter keeps talking, a byte every 20 ms, for far longer than the read's timeout.
  std::atomic<bool> stop{false};
  std::thread converter([&] {
    // Limits the sender in case the timeout does restart with every byte. The stream then stops
    // after three times kLiveness, the read ends, and the check on its duration fails instead of
    // the test hanging.
    auto give_up = SteadyClock::now() + 3 * kLiveness;
    while (!stop.load() && SteadyClock::now() < give_up) {
      pty_.Send("x");
      std::this_thread::sleep_for(20ms);
    }
  });
  // The result is kept and asserted only after the join, because an ASSERT here would return with
  // the thread still running.
  bool talking = pty_.WaitForInput(1);
  ReadResult read = Read(*port, 6000, 500ms);
  stop.store(true);
  converter.join();
  ASSERT_TRUE(talking);
  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_LT(read.took, kLiveness) << "the timeout restarted with every byte";
  EXPECT_GT(read.bytes.size(), 0u);
  // At 20 ms a byte, 500 ms brings about 25 bytes, while 6000 would take two minutes. Only the
  // deadline can end this read.
  EXPECT_LT(read.bytes.size(), 6000u);
  EXPECT_EQ(read.bytes, std::string(read.bytes.size(), 'x'));
}

TEST_F(LinuxPort, ReadInVirtualTimeNeverWaits) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("abc"));
  ASSERT_TRUE(pty_.WaitForInput(3));
  std::atomic<int> settled{0};
  clock::UseVirtualTime(true);
  // Counts how often the clock lets other parties run while the read is under way. The hook refers
  // to a local variable, so it is removed before the test ends.
  int hook = clock::AddSettleHook([&] { settled.fetch_add(1); });
  clock::TimePoint before = clock::Now();

  ReadResult read = Read(*port, 6000, 600s);
  clock::TimePoint after = clock::Now();
  clock::RemoveSettleHook(hook);
  // Switched back before the checks, with no ASSERT in between, so that a failure cannot leave
  // virtual time on for later tests.
  clock::UseVirtualTime(false);

  EXPECT_EQ(read.status, Status::kOk);
  EXPECT_EQ(read.bytes, "abc");
  // The two clocks are compared here: the virtual one must advance by exactly 600 s, while the
  // real duration stays under kLiveness.
  EXPECT_EQ(after - before, clock::Duration(600s)) << "the clock moves to the deadline";
  EXPECT_LT(read.took, kLiveness) << "a real wait";
  EXPECT_GE(settled.load(), 1) << "the peers were not given their turn";
}

// --- Reading to a prompt ---------------------------------------------------------------------------

constexpr std::string_view kPromptEnds[] = {"#> "};

// The prompt is split after its "#", so the second arrival is only "> ". It is recognised only if
// the end of everything gathered so far is compared, not just the latest piece.
TEST_F(LinuxPort, AReadToAPromptReturnsWhenThePromptArrivesSplitOrWhole) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  std::thread converter([&] {
    std::this_thread::sleep_for(50ms);
    pty_.Send("show network\r\nipaddress : 10.0.0.7\r\n#");
    std::this_thread::sleep_for(100ms);
    pty_.Send("> ");
  });
  std::vector<std::uint8_t> buffer(6000);
  std::size_t received = 0;
  auto start = SteadyClock::now();
  EXPECT_EQ(port->ReadUntil(buffer.data(), buffer.size(), 600s, kPromptEnds, &received), Status::kOk);
  auto took = SteadyClock::now() - start;
  converter.join();
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
            "show network\r\nipaddress : 10.0.0.7\r\n#> ");
  EXPECT_LT(took, kLiveness) << "waited for the timeout with the prompt there";

  // What follows a prompt in a later arrival is left for the next read.
  ASSERT_TRUE(pty_.Send("#> "));
  EXPECT_EQ(port->ReadUntil(buffer.data(), buffer.size(), 600s, kPromptEnds, &received), Status::kOk);
  // The count is that of this call alone; what the variable held from the previous read is
  // overwritten, not added to.
  EXPECT_EQ(received, 3u);
  ASSERT_TRUE(pty_.Send("Link up"));
  ReadResult rest = Read(*port, 7, 600s);
  EXPECT_EQ(rest.bytes, "Link up");
}

TEST_F(LinuxPort, APromptWithMoreBehindItDoesNotEndTheRead) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("\r\n#> Link up"));
  // All 12 bytes must be there before the read starts. If only the first five, "\r\n#> ", had
  // arrived, they would end in a prompt and the read would rightly stop there.
  ASSERT_TRUE(pty_.WaitForInput(12));
  std::vector<std::uint8_t> buffer(6000);
  std::size_t received = 0;
  auto start = SteadyClock::now();
  EXPECT_EQ(port->ReadUntil(buffer.data(), buffer.size(), 300ms, kPromptEnds, &received), Status::kOk);
  auto took = SteadyClock::now() - start;
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
            "\r\n#> Link up");
  // The prompt counts only at the end of what has been received. Here "Link up" follows it, so the
  // read waits out its 300 ms and returns everything with kOk.
  EXPECT_GE(took, 300ms) << "a prompt in the middle ended the read";
  EXPECT_LT(took, kLiveness);
}

TEST_F(LinuxPort, AReadToAPromptInVirtualTimeStopsTheClockWhenComplete) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("\r\n#> "));
  ASSERT_TRUE(pty_.WaitForInput(5));
  clock::UseVirtualTime(true);
  clock::TimePoint before = clock::Now();
  std::vector<std::uint8_t> buffer(6000);
  std::size_t received = 0;
  Status status = port->ReadUntil(buffer.data(), buffer.size(), 600s, kPromptEnds, &received);
  // Taken before virtual time is switched off, so both readings come from the same clock. Unlike a
  // plain Read that falls short, which moves the clock on to its deadline, a completed prompt
  // leaves it where it was.
  clock::Duration moved = clock::Now() - before;
  clock::UseVirtualTime(false);
  EXPECT_EQ(status, Status::kOk);
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(moved, clock::Duration::zero()) << "the prompt was there: no deadline to wait for";
}

TEST_F(LinuxPort, AReadOfWhatArrivesReturnsAtTheFirstBytesOrAtItsTimeout) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  std::vector<std::uint8_t> buffer(6000);
  // Starts at a value that cannot be right, so the 0 checked below proves that the call stores a
  // count even when nothing came.
  std::size_t received = 99;
  auto start = SteadyClock::now();
  EXPECT_EQ(port->ReadArrived(buffer.data(), buffer.size(), 200ms, &received), Status::kOk);
  EXPECT_EQ(received, 0u);
  EXPECT_GE(SteadyClock::now() - start, 200ms) << "nothing came: the whole timeout";

  std::thread converter([&] {
    std::this_thread::sleep_for(50ms);
    pty_.Send("show");
  });
  start = SteadyClock::now();
  // Four bytes in a buffer of 6000 are enough to end this call, whereas Read would go on waiting
  // for the full count.
  EXPECT_EQ(port->ReadArrived(buffer.data(), buffer.size(), 600s, &received), Status::kOk);
  auto took = SteadyClock::now() - start;
  converter.join();
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)), "show");
  EXPECT_LT(took, kLiveness) << "waited on after the bytes had come";
  EXPECT_EQ(port->LatencyTimer(), 16ms) << "a pseudo-terminal has no low-latency mode";

  // In virtual time it takes what is there, or moves the clock on by the timeout.
  clock::UseVirtualTime(true);
  clock::TimePoint before = clock::Now();
  Status status = port->ReadArrived(buffer.data(), buffer.size(), 32ms, &received);
  clock::Duration moved = clock::Now() - before;
  clock::UseVirtualTime(false);
  EXPECT_EQ(status, Status::kOk);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(moved, 32ms);
}

// --- Low latency -----------------------------------------------------------------------------------

// Only a serial driver knows the flag; a pseudo-terminal refuses it, and the port works all the same.
TEST_F(LinuxPort, APortThatRefusesLowLatencyStillWorks) {
  // Calls the latency functions directly on the slave first. Refusal must be reported as neither
  // granted nor changed, and an invalid descriptor must be refused in the same way.
  LowLatency latency = RequestLowLatency(pty_.slave());
  EXPECT_FALSE(latency.granted);
  EXPECT_FALSE(latency.changed);
  RestoreLatency(pty_.slave(), 0);  // nothing to restore: harmless
  EXPECT_FALSE(RequestLowLatency(-1).granted);

  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("#> "));
  EXPECT_EQ(Read(*port, 3, 600s).bytes, "#> ");
  EXPECT_EQ(Write(*port, "exit\r"), Status::kOk);
  EXPECT_EQ(pty_.Receive(5), "exit\r");
  port.reset();
  // Closed without a change to undo: the terminal is as it was, and opens again.
  EXPECT_NE(Open(), nullptr);
}

// --- Writing and purging ---------------------------------------------------------------------------

TEST_F(LinuxPort, WriteSendsEveryByte) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // The explicit length keeps the zero byte and the carriage return behind it; built from the
  // literal alone, the string would end at "exit".
  std::string line = std::string("exit\0\r", 6);
  std::string block(3000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The cast wraps every 256 bytes, so 3000 bytes hold each byte value at least 11 times. These
    // include control characters such as 0x03, 0x04, 0x11 and 0x13, which a cooked terminal would
    // act on.
    block[i] = static_cast<char>(i);
  }
  for (const std::string& bytes : {line, block}) {
    std::size_t written = 0;
    // The whole write finishes before the far end starts to receive, so each block has to fit into
    // the kernel's buffers.
    EXPECT_EQ(Write(*port, bytes, 1000ms, &written), Status::kOk);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(pty_.Receive(bytes.size()), bytes);
  }
}

TEST_F(LinuxPort, AWriteThatCannotFinishInTimeFails) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // Nobody reads the master: the kernel's buffers fill and the write has to give up.
  std::string flood(8 << 20, 'w');
  std::size_t written = 0;
  auto start = SteadyClock::now();
  // Unlike a short read, a short write is a failure. The count still tells how much was accepted,
  // and it must be less than the 8 MiB offered.
  EXPECT_EQ(Write(*port, flood, 300ms, &written), Status::kTimedOut);
  EXPECT_LT(SteadyClock::now() - start, kLiveness);
  EXPECT_LT(written, flood.size());
}

TEST_F(LinuxPort, PurgeDropsWhatWasReceived) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(pty_.Send("stale reply"));
  // Bytes still on their way during the purge would turn up after it, so the test waits for all 11
  // first.
  ASSERT_TRUE(pty_.WaitForInput(11));
  EXPECT_EQ(port->Purge(true, true), Status::kOk);
  EXPECT_EQ(Read(*port, 6000, 100ms).bytes, "");

  // The remaining combinations are checked for their status only. Purging neither direction is
  // accepted as well.
  const struct { bool rx, tx; } masks[] = {{true, false}, {false, true}, {false, false}};
  for (const auto& mask : masks) {
    EXPECT_EQ(port->Purge(mask.rx, mask.tx), Status::kOk) << mask.rx << mask.tx;
  }
  // Fresh bytes after a purge arrive.
  ASSERT_TRUE(pty_.Send("#> "));
  EXPECT_EQ(Read(*port, 3, 600s).bytes, "#> ");
}

// --- Hang-up ---------------------------------------------------------------------------------------

TEST_F(LinuxPort, EveryCallFailsAtOnceAfterTheFarEndHungUp) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  pty_.CloseMaster();

  ReadResult read = Read(*port, 6000, 600s);
  EXPECT_EQ(read.status, Status::kHungUp);
  EXPECT_LT(read.took, kLiveness);
  // A read of no bytes has nothing to wait for and could easily return kOk. It must still report
  // the hang-up, as must the empty write below.
  EXPECT_EQ(Read(*port, 0, 600s).status, Status::kHungUp);
  auto start = SteadyClock::now();
  EXPECT_EQ(Write(*port, "show network\r", 600s), Status::kHungUp);
  EXPECT_EQ(Write(*port, "", 600s), Status::kHungUp);
  EXPECT_LT(SteadyClock::now() - start, kLiveness);
  EXPECT_EQ(port->Purge(true, true), Status::kHungUp);
  // Only failure is required of the two setters; which status they give is left open.
  EXPECT_NE(port->SetBaudRate(9600), Status::kOk);
  EXPECT_NE(port->SetFormat(LineFormat{}), Status::kOk);
}

TEST_F(LinuxPort, AHangUpEndsAWaitingRead) {
  std::unique_ptr<Port> port = Open();
  ASSERT_NE(port, nullptr);
  // Seven bytes fall far short of 6000, so only the hang-up can end this read before its ten
  // minutes are over. The delay in the thread lets the read get as far as waiting.
  ASSERT_TRUE(pty_.Send("partial"));
  std::thread converter([&] {
    std::this_thread::sleep_for(200ms);
    pty_.CloseMaster();
  });
  ReadResult read = Read(*port, 6000, 600s);
  converter.join();
  EXPECT_EQ(read.status, Status::kHungUp);
  EXPECT_LT(read.took, kLiveness);
}

// --- Controlling terminal --------------------------------------------------------------------------

// A desktop program leads its own session and has no terminal. It opens the port and then the far end
// hangs up: it must neither have taken the port as its controlling terminal nor die of SIGHUP.
TEST_F(LinuxPort, ASessionLeaderDoesNotTakeThePortAsItsTerminal) {
  enum class Opener { kPort, kPlainOpen };
  // Each row forks a child that opens the terminal in one of the two ways, reports whether it
  // gained a controlling terminal, and waits for the hang-up. The parent then judges how the child
  // ended.
  const struct {
    Opener opener;
    bool survives;
  } rows[] = {
      {Opener::kPort, true},
      // The same child opening the port as a plain open() would, to show that the check bites.
      {Opener::kPlainOpen, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.opener == Opener::kPort ? "port" : "plain open");
    // Each row needs a fresh terminal, because the hang-up uses up the master.
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    // `ready` carries one byte from child to parent. `hung_up` carries no data at all: closing its
    // write end is the signal.
    int ready[2];
    int hung_up[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hung_up, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(30);
      // Only the parent may hold the master, or closing it would hang nothing up.
      ::close(pty.master());
      ::close(pty.slave());
      ::close(ready[0]);
      ::close(hung_up[1]);
      // Makes the child a session leader without a controlling terminal. On Linux such a process
      // acquires a terminal simply by opening it without O_NOCTTY, which is what the plain open
      // further down does.
      if (::setsid() < 0) {
        ::_exit(10);
      }
      std::unique_ptr<Port> port;
      if (row.opener == Opener::kPort) {
        int error = 0;
        port = OpenTerminal(pty.path(), &error);
        if (port == nullptr) {
          ::_exit(11);
        }
      } else if (::open(pty.path().c_str(), O_RDWR | O_NONBLOCK) < 0) {
        ::_exit(11);
      }
      // /dev/tty can be opened only by a process that has a controlling terminal, so success here
      // means that the open above acquired one.
      int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      char has_terminal = terminal >= 0 ? 1 : 0;
      if (::write(ready[1], &has_terminal, 1) != 1) {
        ::_exit(12);
      }
      char byte;
      // Blocks until the parent closes its end, trying again when a signal interrupts it. In the
      // plain-open row, SIGHUP is expected to kill the child once the master is closed.
      while (::read(hung_up[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (port != nullptr) {
        std::uint8_t buffer[16];
        std::size_t received = 0;
        // The timeout is far longer than the child's 30-second alarm, so a read that misses the
        // hang-up gets the child killed and the row fails.
        if (port->Read(buffer, sizeof buffer, 600s, &received) != Status::kHungUp) {
          ::_exit(13);
        }
      }
      ::_exit(has_terminal ? 14 : 0);
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    ::close(hung_up[0]);
    // If the child exits early, the pipe closes without a byte and the read returns 0. The -1 then
    // matches neither expected value. Waiting for this byte also ensures that the child has opened
    // the terminal before the master is closed.
    char has_terminal = -1;
    EXPECT_EQ(::read(ready[0], &has_terminal, 1), 1);
    EXPECT_EQ(has_terminal, row.survives ? 0 : 1) << "controlling terminal taken";
    pty.CloseMaster();
    ::close(hung_up[1]);  // the child learns of the hang-up by end of file
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (row.survives) {
      // Exit codes tell where the child stopped: 10 for setsid, 11 for the open, 12 for the report
      // to the parent, 13 for a wrong status from Read, and 14 for a controlling terminal that
      // should not be there.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << (WIFSIGNALED(status) ? std::string("killed by ") + ::strsignal(WTERMSIG(status))
                                  : "exit " + std::to_string(WEXITSTATUS(status)));
    } else {
      // Death by SIGHUP is required here. An exit with 14 would mean that the child had the
      // terminal but survived the hang-up, and the row above would then prove little.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    }
  }
}

}  // namespace
}  // namespace kt4::serial
