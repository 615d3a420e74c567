// The device list and the open step: which adapters are listed and opened, the entry texts, and how a
// failed open ends with the link closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The default ids are the pair the device list accepts, so an entry with just a path and a
// description stands for a converter; the cases that must be left out give other ids. The struct
// holds bare pointers, so a string passed by c_str() has to outlive it.
struct Adapter {
  const char* path;
  const char* description;
  std::uint16_t vendor_id = 0x0403;
  std::uint16_t product_id = 0x6009;
};

class DeviceList : public UsbTest {
 protected:
  // Registers the adapters with the scripted backend and nothing more: link_ and view_ learn of
  // them when the test calls UsbFillDeviceList.
  void Attach(const std::vector<Adapter>& adapters) {
    for (const Adapter& a : adapters) {
      backend_.AddAdapter(a.path, a.description, a.vendor_id, a.product_id);
    }
  }
};

TEST_F(DeviceList, ListsOnlyTheConvertersAdaptersSortedAndOpensNone) {
  Attach({{"/dev/ttyUSB7", "Zeta"},
          {"/dev/ttyUSB0", "FT232R USB UART", 0x0403, 0x6001},
          {"/dev/ttyUSB2", "Alpha"},
          {"/dev/ttyACM1", "Modem", 0x1234, 0x5678}});

  EXPECT_THAT(UsbListDevices(link_), ElementsAre("Alpha, COM 2", "Zeta, COM 7"));
  EXPECT_EQ(link_.nDeviceCount, 4u);
  EXPECT_EQ(link_.pDeviceList.size(), 4u);
  EXPECT_EQ(link_.ftStatus, FT_OK);
  // Opening a port raises its DTR and RTS lines, and a fill runs at every plug event: the numbers come
  // from the device paths, and no adapter is opened.
  EXPECT_EQ(backend_.Opens(), 0);
}

// The number is the one at the end of the path that a link resolves to (a /dev/serial/by-id/ name gives
// its /dev/ttyUSBn), found without opening the adapter.
TEST_F(DeviceList, TheNumberComesFromTheResolvedPath) {
  char folder_pattern[] = "/tmp/kt4-device-list-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
  const std::string folder = folder_pattern;
  const std::string target = folder + "/ttyUSB12";
  const std::string link = folder + "/usb-FTDI_KT4-if00-port0";
  ASSERT_EQ(::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Attach({{link.c_str(), "KT4 USB"}});

  EXPECT_THAT(UsbListDevices(link_), ElementsAre("KT4 USB, COM 12"));
  EXPECT_EQ(backend_.Opens(), 0);
  ::unlink(link.c_str());
  ::unlink(target.c_str());
  ::rmdir(folder.c_str());
}

// One adapter that will not open never hides another: the survey names it apart. The dialog's fill lists
// it all the same (it opens nothing), and "Połącz" on it ends in message 9.
TEST_F(DeviceList, AnAdapterThatCannotBeOpenedIsNamedApart) {
  Attach({{"/dev/ttyUSB2", "Alpha"}, {"/dev/ttyUSB5", "Busy"}});
  backend_.FailAlways("/dev/ttyUSB5", Op::kOpen);

  UsbAdapterSurvey survey = UsbSurveyAdapters(link_);
  EXPECT_TRUE(survey.listed);
  ASSERT_EQ(survey.usable.size(), 1u);
  EXPECT_EQ(survey.usable[0].entry, "Alpha, COM 2");
  EXPECT_EQ(survey.usable[0].path, "/dev/ttyUSB2");
  EXPECT_THAT(survey.unopenable, ElementsAre("/dev/ttyUSB5"));
  EXPECT_NE(survey.last_status, FT_OK);

  backend_.ClearRecords("/dev/ttyUSB2");
  backend_.ClearRecords("/dev/ttyUSB5");
  EXPECT_THAT(UsbListDevices(link_), ElementsAre("Alpha, COM 2", "Busy, COM 5"));
  EXPECT_THAT(backend_.Log("/dev/ttyUSB5"), IsEmpty());

  EXPECT_NE(UsbOpenSelectedDevice(link_, "Busy, COM 5"), FT_OK);
  EXPECT_EQ(link_.hDevice, 0u);
  EXPECT_THAT(backend_.Log("/dev/ttyUSB5"), ElementsAre("open failed"));
  EXPECT_THAT(backend_.Log("/dev/ttyUSB2"), IsEmpty()) << "the other adapter is not tried";
}

// Two adapters may give the same entry text; a path that the caller names picks one of them.
TEST_F(DeviceList, TheOpenStepKeepsToThePathItIsGiven) {
  Attach({{"/dev/ttyUSB3", "KT4 USB"}, {"/dev/pts/3", "KT4 USB"}});
  ASSERT_THAT(UsbListDevices(link_), ElementsAre("KT4 USB, COM 3", "KT4 USB, COM 3"));
  EXPECT_EQ(UsbOpenSelectedDevice(link_, "KT4 USB, COM 3", "/dev/pts/3"), FT_OK);
  EXPECT_TRUE(backend_.IsOpen("/dev/pts/3"));
  EXPECT_FALSE(backend_.IsOpen("/dev/ttyUSB3"));
  UsbCloseLink(link_);

  EXPECT_EQ(UsbOpenSelectedDevice(link_, "KT4 USB, COM 3", "/dev/ttyS3"), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(link_.hDevice, 0u) << "an adapter that merely shares the number is not it";
}

TEST_F(DeviceList, EntryTextStopsAtTheEndOfAnUnterminatedDescription) {
  FT_DEVICE_LIST_INFO_NODE node{};
  node.ID = kUsbAdapterId;
  // Fills the whole array and leaves no terminating zero, so the text must be bounded by the
  // array's 64 bytes; a read up to a zero would run past it.
  std::fill(std::begin(node.Description), std::end(node.Description), 'D');
  EXPECT_EQ(UsbEntryText(node, 12), std::string(64, 'D') + ", COM 12");
}

struct FillCase {
  const char* name;
  std::vector<Adapter> adapters;
  std::vector<const char*> busy;  // adapters that fail to open
  std::vector<std::string> entries;

  // GoogleTest finds this by argument lookup and prints the case's name in failures instead of its
  // raw bytes.
  friend void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceListFill : public DeviceList, public ::testing::WithParamInterface<FillCase> {};

TEST_P(DeviceListFill, ListsTheConvertersAdaptersWhetherOrNotTheyOpen) {
  const FillCase& c = GetParam();
  Attach(c.adapters);
  for (const char* path : c.busy) {
    backend_.FailAlways(path, Op::kOpen);
  }

  EXPECT_EQ(UsbListDevices(link_), c.entries);
  EXPECT_EQ(link_.ftStatus, FT_OK);
  EXPECT_EQ(backend_.Opens(), 0);
}

const Adapter kA{"/dev/ttyUSB1", "KT4 A"};
const Adapter kB{"/dev/ttyUSB2", "KT4 B"};
const Adapter kOther{"/dev/ttyUSB5", "FT232R USB UART", 0x0403, 0x6001};

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListFill,
    ::testing::Values(FillCase{"NothingAttached", {}, {}, {}},
                      FillCase{"OnlyAnotherAdapter", {kOther}, {}, {}},
                      FillCase{"TwoAdapters", {kB, kA}, {}, {"KT4 A, COM 1", "KT4 B, COM 2"}},
                      // Busy adapters are listed: the fill does not open them, "Połącz" tells.
                      FillCase{"FirstOfTwoBusy", {kA, kB}, {kA.path}, {"KT4 A, COM 1", "KT4 B, COM 2"}},
                      FillCase{"LastOfTwoBusy", {kA, kB}, {kB.path}, {"KT4 A, COM 1", "KT4 B, COM 2"}},
                      FillCase{"OnlyOneBusy", {kA}, {kA.path}, {"KT4 A, COM 1"}},
                      FillCase{"BusyUnrelatedPortLast", {kA, kOther}, {kOther.path}, {"KT4 A, COM 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenCase {
  const char* name;
  std::function<void(serial::ScriptedBackend&, std::string& chosen)> arrange;
  const char* opened;  // the adapter left open, or null
  std::vector<std::string> log_of_b;

  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class OpenSelected : public DeviceList, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSelected, OpensTheChosenAdapterOrEndsTheAttempt) {
  const OpenCase& c = GetParam();
  const Adapter other{"/dev/ttyUSB3", "KT4 C", 0x0403, 0x6001};
  Attach({kA, kB, other});
  ASSERT_THAT(UsbListDevices(link_), ElementsAre("KT4 A, COM 1", "KT4 B, COM 2"));
  for (const Adapter& a : {kA, kB, other}) {
    backend_.ClearRecords(a.path);
  }
  std::string chosen = "KT4 B, COM 2";
  link_.nBaudRate = 38400;
  link_.nStopBits = FT_STOP_BITS_2;
  c.arrange(backend_, chosen);

  const FT_STATUS status = UsbOpenSelectedDevice(link_, chosen);

  bool opened = c.opened != nullptr;
  EXPECT_EQ(status == FT_OK, opened);
  EXPECT_EQ(link_.hDevice != 0, opened);
  EXPECT_EQ(backend_.IsOpen(kB.path), opened);
  EXPECT_FALSE(backend_.IsOpen(kA.path));
  EXPECT_THAT(backend_.Log(kA.path), IsEmpty()) << "only the chosen adapter is opened";
  EXPECT_THAT(backend_.Log(kB.path), ::testing::ElementsAreArray(c.log_of_b));
  EXPECT_THAT(backend_.Log(other.path), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenSelected,
    ::testing::Values(
        OpenCase{"ChosenEntry", [](auto&, auto&) {}, "B", {"open", "baud 38400", "format 8N2"}},
        // A text that names no adapter opens none.
        OpenCase{"TextTypedOver", [](auto&, std::string& chosen) { chosen = "KT4 B, COM 9"; }, nullptr, {}},
        // The text another product would have: it is still never opened.
        OpenCase{
            "TextOfAnotherAdapter", [](auto&, std::string& chosen) { chosen = "KT4 C, COM 3"; }, nullptr, {}},
        OpenCase{"Unplugged",
                 [](serial::ScriptedBackend& b, auto&) { b.Unplug(kB.path); },
                 nullptr,
                 {"open failed"}},
        OpenCase{"Busy",
                 [](serial::ScriptedBackend& b, auto&) { b.FailAlways(kB.path, Op::kOpen); },
                 nullptr,
                 {"open failed"}},
        OpenCase{"SpeedRefused",
                 [](serial::ScriptedBackend& b, auto&) { b.FailNth(kB.path, Op::kSetBaudRate); },
                 nullptr,
                 {"open", "baud 38400 failed", "close"}},
        OpenCase{"FormatRefused",
                 [](serial::ScriptedBackend& b, auto&) { b.FailNth(kB.path, Op::kSetFormat); },
                 nullptr,
                 {"open", "baud 38400", "format 8N2 failed", "close"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt4::tests
