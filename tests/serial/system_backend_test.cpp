// The system's backend: which USB ports it lists and in what order, what it tells standard error when
// an open fails, and the whole adapter library over it with a pseudo-terminal published as an adapter.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/adapter_list.h"
#include "platform/serial/adapter_monitor.h"
#include "platform/serial/d2xx.h"
#include "platform/serial/linux_backend.h"
#include "platform/serial/port_error.h"
#include "tests/serial/pseudo_terminal.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tests::kLiveness;
using tests::PseudoTerminal;

// --- Hot-plug --------------------------------------------------------------------------------------

// udev's monitor: a container may have none (the dialog then has only its refresh button), but where
// there is one, the window's event loop can watch its descriptor and taking the events never waits.
TEST(SystemBackend, TheUdevMonitorNeverBlocksItsReader) {
  std::unique_ptr<AdapterMonitor> monitor = SystemBackend().WatchAdapters();
  if (monitor == nullptr) {
    // Without a monitor from the backend, opening one directly must fail as well; otherwise the
    // backend would be hiding one that works.
    EXPECT_EQ(OpenUdevAdapterMonitor(), nullptr) << "the backend gives the udev monitor when there is one";
    return;
  }
  // The two flags live in different places: O_NONBLOCK among the status flags (F_GETFL),
  // close-on-exec among the descriptor flags (F_GETFD).
  const int fd = monitor->Descriptor();
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not inherited by a program the tool might start";
  monitor->TakeEvents();  // returns at once, with or without events waiting
  EXPECT_FALSE(monitor->TakeEvents()) << "nothing is left once taken";
}

// --- Listing ---------------------------------------------------------------------------------------

TEST(SelectAdapters, KeepsVendor0403SortedByPath) {
  // Longer than a usual product text, to show that the description comes through uncut.
  const std::string long_text(100, 'K');
  std::vector<AdapterInfo> usb_ports = {
      {"/dev/ttyUSB2", "KT4 USB", 0x0403, 0x6009},
      {"/dev/ttyACM0", "Arduino Uno", 0x2341, 0x0043},
      {"/dev/ttyUSB0", "FT232R USB UART", 0x0403, 0x6001},
      {"/dev/ttyUSB3", "CP2102", 0x10C4, 0xEA60},
      {"/dev/ttyUSB1", "", 0x0403, 0x6009},
      {"/dev/ttyUSB10", long_text, 0x0403, 0x6009},
      {"/dev/ttyUSB4", "FT232R look-alike", 0x0304, 0x6009},
  };
  // Only the vendor decides: product 0x6001 stays, and so does an empty description, while vendor
  // 0x0304 is dropped despite its familiar text. Paths are compared as plain strings, so ttyUSB10
  // comes before ttyUSB2.
  EXPECT_THAT(SelectAdapters(usb_ports),
              ElementsAre(AdapterInfo{"/dev/ttyUSB0", "FT232R USB UART", 0x0403, 0x6001},
                          AdapterInfo{"/dev/ttyUSB1", "", 0x0403, 0x6009},
                          AdapterInfo{"/dev/ttyUSB10", long_text, 0x0403, 0x6009},
                          AdapterInfo{"/dev/ttyUSB2", "KT4 USB", 0x0403, 0x6009}));
  EXPECT_TRUE(SelectAdapters({}).empty());
  EXPECT_TRUE(SelectAdapters({{"/dev/ttyACM0", "Arduino Uno", 0x2341, 0x0043}}).empty());
}

// --- Notes on standard error -----------------------------------------------------------------------

TEST(ClassifyPortError, TellsWhatAPersonCanDoAboutAnError) {
  // EIO and EPIPE count as a port that is gone, just like ENOENT. ENOTTY and EINVAL show where
  // errors outside the named groups end up.
  const struct {
    int error;
    PortTrouble trouble;
  } rows[] = {
      {0, PortTrouble::kNone},
      {EACCES, PortTrouble::kNotPermitted},
      {EPERM, PortTrouble::kNotPermitted},
      {EBUSY, PortTrouble::kBusy},
      {ENOENT, PortTrouble::kGone},
      {ENODEV, PortTrouble::kGone},
      {ENXIO, PortTrouble::kGone},
      {EIO, PortTrouble::kGone},
      {EPIPE, PortTrouble::kGone},
      {ENOTTY, PortTrouble::kOther},
      {EINVAL, PortTrouble::kOther},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ClassifyPortError(row.error), row.trouble) << std::strerror(row.error);
  }
}

TEST(OpenFailureNote, NamesThePortTheErrorAndTheCure) {
  const std::string path = "/dev/ttyUSB0";
  const struct {
    int error;
    // Parts that must occur in the note. The error text is taken from strerror here as well, so
    // the test does not depend on its wording.
    std::vector<std::string> holds;
  } rows[] = {
      {EACCES, {"/dev/ttyUSB0", std::strerror(EACCES), "60-kt4config.rules", "dialout"}},
      {EPERM, {"/dev/ttyUSB0", std::strerror(EPERM), "60-kt4config.rules", "dialout"}},
      {EBUSY, {"/dev/ttyUSB0", std::strerror(EBUSY), "another program"}},
  };
  for (const auto& row : rows) {
    std::optional<std::string> note = OpenFailureNote(path, row.error);
    ASSERT_TRUE(note.has_value()) << std::strerror(row.error);
    for (const std::string& part : row.holds) {
      EXPECT_THAT(*note, HasSubstr(part));
    }
    // The note carries no line end of its own; the one on standard error is added when it is
    // written, as the busy-port test shows.
    EXPECT_THAT(*note, Not(HasSubstr("\n")));
  }
  // No note for a port that is gone, for other errors or for no error at all, so a caller has to
  // expect nullopt.
  for (int error : {ENOENT, ENOTTY, EIO, ENXIO, 0}) {
    EXPECT_EQ(OpenFailureNote(path, error), std::nullopt) << std::strerror(error);
  }
  // A path from the environment cannot break the note into several lines.
  std::optional<std::string> note = OpenFailureNote("/tmp/a\nfake line\r", EBUSY);
  ASSERT_TRUE(note.has_value());
  EXPECT_THAT(*note, Not(HasSubstr("\n")));
  EXPECT_THAT(*note, Not(HasSubstr("\r")));
}

// Collects what is written to standard error (the descriptor itself) while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    // Text buffered before the switch belongs to the real standard error and would otherwise land
    // in the capture.
    std::fflush(stderr);
    file_ = std::tmpfile();
    // Keeps the real standard error reachable under another number while descriptor 2 points to
    // the file.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Covers a test that leaves before Take; after Take there is nothing left to restore.
  ~StandardErrorCapture() { Restore(); }

  std::string Take() {
    // Comes first: it flushes what is still buffered into the file and ends the capture before the
    // file is read.
    Restore();
    std::string text;
    // The duplicated descriptor shares its file position, which stands behind the last byte
    // written; without the rewind the read would find nothing.
    std::rewind(file_);
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

 private:
  // May run more than once: the first call sets saved_ to -1, and later ones do nothing.
  void Restore() {
    if (saved_ >= 0) {
      // Must come before the descriptor is switched back, or buffered text would go to the real
      // standard error and be missing from the capture.
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

TEST(SystemBackend, ABusyPortIsNamedOnStandardErrorInOneLine) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // Starts at a value that is not success, so the 0 expected below must have been written by Open.
  int error = -1;
  // The pseudo-terminal's own slave descriptor is already open and does not make the port busy;
  // this holder does.
  std::unique_ptr<Port> holder = SystemBackend().Open(pty.path(), &error);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(error, 0);

  StandardErrorCapture capture;
  EXPECT_EQ(SystemBackend().Open(pty.path(), &error), nullptr);
  EXPECT_EQ(error, EBUSY) << "the caller learns the cause too";
  std::string said = capture.Take();
  // Equality, not a search: the note and one line end are all that may appear.
  EXPECT_EQ(said, *OpenFailureNote(pty.path(), EBUSY) + "\n");
  EXPECT_THAT(said, HasSubstr(pty.path()));
  EXPECT_THAT(said, HasSubstr(std::strerror(EBUSY)));
}

TEST(SystemBackend, AMissingPortFailsSilently) {
  StandardErrorCapture capture;
  int error = 0;
  EXPECT_EQ(SystemBackend().Open("/dev/ttyUSB-kt4-missing", &error), nullptr);
  // A missing port gets no note, but the caller still learns the cause through `error`.
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(error, ENOENT);
}

// --- The library over the system's backend ---------------------------------------------------------

class SystemLibrary : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a terminal. The variable's value
  // has three fields split by "|": path, description, and vendor:product in hex.
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    SetBackend(nullptr);
    ::setenv(kPublishedAdaptersVariable, (pty_.path() + "|KT4 simulator|0403:6009").c_str(), 1);
  }
  // The environment belongs to the whole process, so a later test would otherwise list a terminal
  // that no longer exists.
  void TearDown() override { ::unsetenv(kPublishedAdaptersVariable); }

  // Lists the adapters; the published pty comes after the system's USB ports, so it is the last.
  int ListedIndexOfPty() {
    std::uint32_t count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    // An empty list gives -1, which the caller has to check before using it as an index.
    return static_cast<int>(count) - 1;
  }

  PseudoTerminal pty_;
};

TEST_F(SystemLibrary, ConsoleExchangeOverAPublishedPseudoTerminal) {
  int index = ListedIndexOfPty();
  ASSERT_GE(index, 0);
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(static_cast<std::size_t>(index) + 1);
  // Goes in as the room in `nodes`.
  std::uint32_t count = static_cast<std::uint32_t>(nodes.size());
  ASSERT_EQ(FT_GetDeviceInfoList(nodes.data(), &count), FT_OK);
  // The vendor fills the upper 16 bits and the product the lower: 0x0403 and 0x6009 give
  // 0x04036009.
  EXPECT_EQ(nodes.back().ID, 0x04036009u);
  EXPECT_STREQ(nodes.back().Description, "KT4 simulator");

  FT_HANDLE handle = 0;
  ASSERT_EQ(FT_Open(index, &handle), FT_OK);
  std::int32_t number = -1;
  ASSERT_EQ(FT_GetComPortNumber(handle, &number), FT_OK);
  EXPECT_EQ(number, TrailingNumber(pty_.path()));

  EXPECT_EQ(FT_SetBaudRate(handle, 9600), FT_OK);
  // Close to the standard 38400 but not a rate the library accepts; it has to be refused, not
  // rounded.
  EXPECT_NE(FT_SetBaudRate(handle, 38600), FT_OK);
  EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
  EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
  EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  // 300ms for reads and 1000ms for writes. The read below asks for 6000 bytes and gets 29, so it
  // is the read timeout that ends it.
  EXPECT_EQ(FT_SetTimeouts(handle, 300, 1000), FT_OK);

  // The adapter is held while the handle is open.
  FT_HANDLE second = 0;
  EXPECT_NE(FT_Open(index, &second), FT_OK);
  // A failed open leaves no handle behind that could be mistaken for a real one.
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(ClassifyPortError(FT_LastSystemError()), PortTrouble::kBusy);

  const std::string command = "show network\r";
  std::uint32_t written = 0;
  EXPECT_EQ(FT_Write(handle, command.data(), static_cast<std::uint32_t>(command.size()), &written), FT_OK);
  EXPECT_EQ(written, command.size());
  EXPECT_EQ(pty_.Receive(command.size()), command);

  // Ends in a prompt without a line end. A terminal left in line mode would hold that prompt back,
  // and one translating input could turn the "\r" into "\n"; an exact match shows that neither
  // happens.
  const std::string reply = "ip address: 192.168.1.10\r\n#> ";
  ASSERT_TRUE(pty_.Send(reply));
  // Bytes sent on the master need not be on the slave side at once; waiting keeps the read's 300ms
  // from depending on that delay.
  ASSERT_TRUE(pty_.WaitForInput(reply.size()));
  std::vector<char> buffer(6000);
  std::uint32_t received = 0;
  EXPECT_EQ(FT_Read(handle, buffer.data(), 6000, &received), FT_OK) << "a short count is success";
  EXPECT_EQ(std::string(buffer.data(), received), reply);

  EXPECT_EQ(FT_Close(handle), FT_OK);
  ASSERT_EQ(FT_Open(index, &handle), FT_OK) << "the adapter can be opened again after the close";

  // From here the far end is gone while the handle is still open, as when an adapter is pulled
  // out.
  pty_.CloseMaster();
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(FT_Read(handle, buffer.data(), 6000, &received), FT_OK);
  EXPECT_EQ(ClassifyPortError(FT_LastSystemError()), PortTrouble::kGone) << FT_LastSystemError();
  EXPECT_NE(FT_Write(handle, command.data(), static_cast<std::uint32_t>(command.size()), &written), FT_OK);
  EXPECT_EQ(ClassifyPortError(FT_LastSystemError()), PortTrouble::kGone) << FT_LastSystemError();
  // Read and write together must report the loss within the bound instead of blocking on a dead
  // terminal.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLiveness);
  // Closing succeeds even though the device is gone, so a caller can release the handle in the
  // ordinary way.
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

}  // namespace
}  // namespace kt4::serial
