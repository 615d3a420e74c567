// The adapter library over the scripted backend: handles, the device-info list, COM numbers, published
// adapters, settings, and read and write semantics on virtual time.
#include "platform/serial/d2xx.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/scripted_backend.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Op = ScriptedBackend::Op;

constexpr const char* kUsb0 = "/dev/ttyUSB0";
constexpr const char* kUsb1 = "/dev/ttyUSB1";

// Gives the tests a scripted backend in place of real ports, and a clock that moves only when
// something waits, so they can demand exact durations without taking that long.
class D2xx : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the environment would add adapters to the list and shift the indexes
    // that the tests open.
    unsetenv(kPublishedAdaptersVariable);
    clock::UseVirtualTime(true);
  }
  void TearDown() override {
    // The clock mode and the variable outlive the fixture object, so both are put back for
    // whatever test runs next.
    clock::UseVirtualTime(false);
    unsetenv(kPublishedAdaptersVariable);
  }

  // Lists the backend's adapters and opens the one at `index`.
  FT_HANDLE ListAndOpen(int index) {
    std::uint32_t count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_HANDLE handle = 0;
    EXPECT_EQ(FT_Open(index, &handle), FT_OK);
    return handle;
  }

  // Makes a fresh list and copies it out. The vector is sized from the first call, and the same
  // count then tells the second call how much room there is.
  std::vector<FT_DEVICE_LIST_INFO_NODE> Nodes() {
    std::uint32_t count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &count), FT_OK);
    return nodes;
  }

  // Declared before installed_, so it is built first and destroyed last: the scope object never
  // refers to a backend that is already gone.
  ScriptedBackend backend_;
  ScopedBackend installed_{backend_};
};

// Every call of the library on one handle, each reporting its status.
std::vector<std::pair<const char*, FT_STATUS>> CallEverything(FT_HANDLE handle) {
  std::int32_t number = 0;
  std::uint8_t buffer[8] = {};
  std::uint32_t moved = 0;
  // A braced list is evaluated from left to right, so FT_Close really comes last. On a live handle
  // the earlier calls find the port open, and the handle is stale once the function returns.
  return {
      {"FT_GetComPortNumber", FT_GetComPortNumber(handle, &number)},
      {"FT_SetBaudRate", FT_SetBaudRate(handle, 9600)},
      {"FT_SetDataCharacteristics", FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, 0)},
      {"FT_Purge", FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX)},
      {"FT_SetTimeouts", FT_SetTimeouts(handle, 1000, 1000)},
      {"FT_Write", FT_Write(handle, "x", 1, &moved)},
      {"FT_Read", FT_Read(handle, buffer, sizeof buffer, &moved)},
      {"FT_CyclePort", FT_CyclePort(handle)},
      {"FT_Close", FT_Close(handle)},
  };
}

TEST_F(D2xx, HandlesAreNeverReusedAndStaleOrUnknownHandlesTouchNothing) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE first = ListAndOpen(0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(FT_Close(first), FT_OK);
  EXPECT_FALSE(backend_.IsOpen(kUsb0));

  // Opens the same index again without a new list; closing a handle does not drop the list.
  FT_HANDLE second = 0;
  ASSERT_EQ(FT_Open(0, &second), FT_OK);
  EXPECT_NE(second, first) << "a closed handle's value came back";
  // Clears the log, so that whatever appears in it next can only come from the stale handles.
  backend_.ClearRecords(kUsb0);

  // Three ways to be wrong: a handle already closed, zero, and a value that was not handed out.
  for (FT_HANDLE stale : {first, FT_HANDLE{0}, second + 1000}) {
    for (const auto& [call, status] : CallEverything(stale)) {
      EXPECT_NE(status, FT_OK) << call << " on handle " << stale;
    }
  }
  EXPECT_THAT(backend_.Log(kUsb0), ElementsAre()) << "a stale handle reached the open port";
  EXPECT_TRUE(backend_.IsOpen(kUsb0));

  // This round ends with FT_Close, so the same value serves as a freshly closed handle in the
  // round after it.
  for (const auto& [call, status] : CallEverything(second)) {
    EXPECT_EQ(status, FT_OK) << call << " on the live handle";
  }
  EXPECT_FALSE(backend_.IsOpen(kUsb0));
  for (const auto& [call, status] : CallEverything(second)) {
    EXPECT_NE(status, FT_OK) << call << " after FT_Close";
  }
}

TEST_F(D2xx, OpenIsExclusiveUntilClose) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  // Starts at a value other than zero, so the check below proves that the failed open wrote to it.
  FT_HANDLE again = 123;
  EXPECT_NE(FT_Open(0, &again), FT_OK);
  EXPECT_EQ(again, 0u) << "a failed open leaves no handle behind";
  EXPECT_EQ(FT_Close(handle), FT_OK);
  EXPECT_EQ(FT_Open(0, &again), FT_OK);
  EXPECT_EQ(FT_Close(again), FT_OK);
  // The "open failed" entry shows that the second attempt went as far as the backend and was
  // refused there.
  EXPECT_THAT(backend_.Log(kUsb0), ElementsAre("open", "open failed", "close", "open", "close"));
}

TEST_F(D2xx, OpenByIndexOpensThePathOfTheLastList) {
  backend_.AddAdapter(kUsb0, "first");
  backend_.AddAdapter(kUsb1, "second");
  std::uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(count, 2u);

  // The system's order changes after the list was made: ttyUSB0 is re-plugged and now comes last.
  backend_.Unplug(kUsb0);
  backend_.AddAdapter(kUsb0, "first");
  FT_HANDLE handle = 0;
  // Index 1 was ttyUSB1 when the list was made. The backend's own second adapter is now ttyUSB0,
  // so looking up the index at the time of opening would open the wrong port.
  ASSERT_EQ(FT_Open(1, &handle), FT_OK);
  EXPECT_TRUE(backend_.IsOpen(kUsb1));
  EXPECT_FALSE(backend_.IsOpen(kUsb0));
  EXPECT_EQ(FT_Close(handle), FT_OK);

  // A new list sees the new order.
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(FT_Open(1, &handle), FT_OK);
  EXPECT_TRUE(backend_.IsOpen(kUsb0));
  EXPECT_EQ(FT_Close(handle), FT_OK);

  // With two adapters in the list, 2 is the first index past its end.
  for (int bad_index : {-1, 2, 1000}) {
    EXPECT_NE(FT_Open(bad_index, &handle), FT_OK) << bad_index;
  }
  // A new backend drops the list: nothing can be opened until it is made again.
  ScriptedBackend other;
  other.AddAdapter(kUsb0, "other");
  SetBackend(&other);
  EXPECT_NE(FT_Open(0, &handle), FT_OK);
  // Puts the fixture's backend back before the local one goes out of scope.
  SetBackend(&backend_);
}

TEST_F(D2xx, DeviceInfoListNeverWritesMoreNodesThanItIsGiven) {
  backend_.AddAdapter(kUsb0, "KT4 USB", 0x0403, 0x6009);
  backend_.AddAdapter(kUsb1, "", 0x0403, 0x6001);
  backend_.AddAdapter("/dev/ttyUSB2", "Other", 0x1a86, 0x7523);
  std::uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(count, 3u);

  FT_DEVICE_LIST_INFO_NODE nodes[3];
  // A pattern unlike any expected content, so that a write into the third node, or a reserved byte
  // left unset, can be seen.
  std::memset(nodes, 0xAB, sizeof nodes);
  // Room for two nodes where the list has three. The count goes in as the room available and comes
  // back as the length of the list.
  std::uint32_t given = 2;
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &given), FT_OK);
  EXPECT_EQ(given, 3u) << "the count tells the size of the whole list";
  // The vendor id fills the upper 16 bits and the product id the lower: 0x0403 and 0x6009 give
  // 0x04036009.
  EXPECT_EQ(nodes[0].ID, 0x04036009u);
  EXPECT_STREQ(nodes[0].Description, "KT4 USB");
  EXPECT_EQ(nodes[1].ID, 0x04036001u);
  EXPECT_STREQ(nodes[1].Description, "");
  for (const FT_DEVICE_LIST_INFO_NODE& node : {nodes[0], nodes[1]}) {
    for (std::uint8_t byte : node.Reserved) {
      EXPECT_EQ(byte, 0);
    }
  }
  const auto* untouched = reinterpret_cast<const unsigned char*>(&nodes[2]);
  for (std::size_t i = 0; i < sizeof nodes[2]; ++i) {
    ASSERT_EQ(untouched[i], 0xAB) << "node 2 was written at byte " << i;
  }

  // With no room at all a null array is accepted, which lets a caller ask for the length alone. A
  // null count is refused, as there is nowhere to put the answer.
  std::uint32_t none = 0;
  EXPECT_EQ(FT_GetDeviceInfoList(nullptr, &none), FT_OK);
  EXPECT_EQ(none, 3u);
  EXPECT_NE(FT_GetDeviceInfoList(nodes, nullptr), FT_OK);
  EXPECT_NE(FT_CreateDeviceInfoList(nullptr), FT_OK);
}

TEST_F(D2xx, DescriptionIsCutTo63BytesOnACharacterBoundary) {
  struct Case {
    std::string description;
    std::string listed;
  };
  // Sixty plain bytes leave exactly three before the cut, so the tail of each case decides whether
  // a character fits.
  const std::string a60(60, 'a');
  // A character that would cross byte 63 is dropped whole, since half of one would be invalid
  // UTF-8. In the last case the explicit length 14 keeps the zero byte inside the string, and the
  // listed text ends there.
  const Case cases[] = {
      {"KT4 USB", "KT4 USB"},
      {a60 + "abc", a60 + "abc"},                                // exactly 63
      {a60 + "abcdefgh", a60 + "abc"},                           // ASCII cut at 63
      {a60 + "ab\xC4\x85", a60 + "ab"},                          // "ą" would end at byte 64
      {a60 + "a\xC4\x85z", a60 + "a\xC4\x85"},                   // "ą" ends at byte 63 exactly
      {a60 + "\xE2\x82\xAC\xE2\x82\xAC", a60 + "\xE2\x82\xAC"},  // "€€": the second one does not fit
      {a60 + "\xF0\x9F\x98\x80", a60},                           // a 4-byte character across the cut
      {std::string("Adapter\0hidden", 14), "Adapter"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    backend_.AddAdapter("/dev/ttyUSB" + std::to_string(i), cases[i].description);
  }
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = Nodes();
  ASSERT_EQ(nodes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Byte 63 stays the terminator even when the text fills the other 63.
    EXPECT_EQ(nodes[i].Description[63], '\0');
    EXPECT_EQ(std::string(nodes[i].Description), cases[i].listed) << "case " << i;
  }
}

TEST_F(D2xx, ComPortNumberIsTheNumberAtTheEndOfTheResolvedPath) {
  // Links in a directory of the test's own: the number comes from where a link points, not its name.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kt4_serial_test_" + std::to_string(getpid()));
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  std::filesystem::create_directories(dir);
  // Ordinary files are enough, because only the path is resolved to find the number.
  std::ofstream(dir / "ttyFAKE12").put('x');
  std::ofstream(dir / "ttyNONE").put('x');
  // The link has no number at its end but its target has, so 12 is expected. The next one is the
  // reverse: link5 points to a name without a number, and the 5 must not be used.
  std::filesystem::create_symlink(dir / "ttyFAKE12", dir / "kt4-adapter");
  std::filesystem::create_symlink(dir / "ttyNONE", dir / "link5");

  struct Case {
    std::string path;
    std::int32_t number;
  };
  // 99999999999 is larger than a signed 32-bit number can hold (2147483647), so it gives -1, as a
  // path without digits does.
  const Case cases[] = {
      {"/dev/ttyUSB3", 3},
      {"/dev/pts/7", 7},
      {"/dev/ttyACM10", 10},
      {"/dev/kt4-no-number", -1},
      {"/dev/kt4-tty99999999999", -1},  // does not fit: no number rather than a wrong one
      {(dir / "kt4-adapter").string(), 12},
      {(dir / "link5").string(), -1},
  };
  for (const Case& c : cases) {
    backend_.AddAdapter(c.path, "KT4 USB");
  }
  std::uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FT_HANDLE handle = 0;
    ASSERT_EQ(FT_Open(static_cast<int>(i), &handle), FT_OK);
    // Starts at a value that no case expects, so an output left unwritten fails. The call succeeds
    // even when there is no number; -1 says so.
    std::int32_t number = 1234;
    EXPECT_EQ(FT_GetComPortNumber(handle, &number), FT_OK);
    EXPECT_EQ(number, cases[i].number) << cases[i].path;
    EXPECT_EQ(FT_Close(handle), FT_OK);
  }
  std::filesystem::remove_all(dir);
}

// Needs no fixture: the parser works on the text alone, with no backend and no environment.
TEST(PublishedAdapters, ParsesGoodEntriesAndSkipsMalformedOnes) {
  struct Case {
    const char* text;
    std::vector<AdapterInfo> adapters;
  };
  // An entry is path, description and hexadecimal vendor:product, parted by bars, and entries are
  // parted by semicolons. The path ends at the first bar and the ids start after the last, so
  // "with | bar" stays one description. Ids may have one to four digits, so EF is 0x00ef. Blanks
  // around an entry are dropped, and a bad entry does not spoil its neighbours.
  const Case cases[] = {
      {"/dev/pts/7|KT4 USB|0403:6009", {{"/dev/pts/7", "KT4 USB", 0x0403, 0x6009}}},
      {"/dev/pts/7|KT4 USB|0403:6009;/dev/pts/8||abcd:EF",
       {{"/dev/pts/7", "KT4 USB", 0x0403, 0x6009}, {"/dev/pts/8", "", 0xabcd, 0x00ef}}},
      {" /dev/pts/1|A|1:2 ;;\t/dev/pts/2|B|3:4;", {{"/dev/pts/1", "A", 1, 2}, {"/dev/pts/2", "B", 3, 4}}},
      {"/dev/pts/3|with | bar|0403:6009", {{"/dev/pts/3", "with | bar", 0x0403, 0x6009}}},
      {"/dev/pts/4|Zażółć|0403:6009", {{"/dev/pts/4", "Zażółć", 0x0403, 0x6009}}},
      {"", {}},
      {";;;", {}},
      {"/dev/pts/7|KT4 USB", {}},              // no ids
      {"/dev/pts/7|0403:6009", {}},            // no description field
      {"|KT4 USB|0403:6009", {}},              // no path
      {"/dev/pts/7|KT4 USB|04036009", {}},     // no colon
      {"/dev/pts/7|KT4 USB|0403:", {}},        // no product
      {"/dev/pts/7|KT4 USB|04031:6009", {}},   // five digits
      {"/dev/pts/7|KT4 USB|0x03:6009", {}},    // not hex
      {"/dev/pts/7|KT4 USB|-403:6009", {}},    // sign
      {"/dev/pts/7|KT4 USB|0403:6009 x", {}},  // trailing junk
      {"bad;/dev/pts/9|KT4|0403:6009;also|bad", {{"/dev/pts/9", "KT4", 0x0403, 0x6009}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePublishedAdapters(c.text), c.adapters) << "\"" << c.text << "\"";
  }
}

TEST_F(D2xx, PublishedAdaptersFollowTheBackendsOwnInTheirOrder) {
  backend_.AddAdapter(kUsb0, "Real one", 0x0403, 0x6001);
  // The broken middle entry is left out without a gap, so "Sim two" gets index 2 and not 3.
  setenv(kPublishedAdaptersVariable, "/dev/pts/7|KT4 USB|0403:6009;broken;/dev/pts/3|Sim two|0403:6010", 1);
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_STREQ(nodes[0].Description, "Real one");
  EXPECT_STREQ(nodes[1].Description, "KT4 USB");
  EXPECT_EQ(nodes[1].ID, 0x04036009u);
  EXPECT_STREQ(nodes[2].Description, "Sim two");
  EXPECT_EQ(nodes[2].ID, 0x04036010u);

  // A published adapter is opened through the backend like any other.
  FT_HANDLE handle = 0;
  // Publishing only adds the path to the list; whether it can be opened is found out when FT_Open
  // asks the backend.
  EXPECT_NE(FT_Open(1, &handle), FT_OK) << "the scripted backend does not know /dev/pts/7";
  // Makes the path known to the backend. The list is not made again, so index 1 still means the
  // published entry.
  backend_.AddAdapter("/dev/pts/7", "ignored");
  EXPECT_EQ(FT_Open(1, &handle), FT_OK);
  std::int32_t number = 0;
  EXPECT_EQ(FT_GetComPortNumber(handle, &number), FT_OK);
  EXPECT_EQ(FT_Close(handle), FT_OK);

  unsetenv(kPublishedAdaptersVariable);
  // Nodes makes a new list, which is when the cleared variable takes effect. The two left are
  // ttyUSB0 and the /dev/pts/7 added above.
  EXPECT_EQ(Nodes().size(), 2u) << "the backend's two, nothing published";
}

TEST_F(D2xx, SettingsReachThePortAndAMismatchFails) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  // The codes given to the library and the line that the port must then log, such as 8N2 for eight
  // bits, no parity and two stop bits.
  struct Case {
    std::uint8_t stop_bits;
    std::uint8_t parity;
    const char* logged;
  };
  for (const Case& c : {Case{FT_STOP_BITS_2, FT_PARITY_NONE, "format 8N2"},
                        Case{FT_STOP_BITS_1, FT_PARITY_NONE, "format 8N1"},
                        Case{FT_STOP_BITS_1, FT_PARITY_EVEN, "format 8E1"},
                        Case{FT_STOP_BITS_1, FT_PARITY_ODD, "format 8O1"}}) {
    EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, c.stop_bits, c.parity), FT_OK);
    // Looks at the newest log entry only, as the log still holds the open and the earlier
    // settings.
    EXPECT_EQ(backend_.Log(kUsb0).back(), c.logged);
  }
  EXPECT_EQ(FT_SetBaudRate(handle, 38600), FT_OK);
  EXPECT_EQ(backend_.Log(kUsb0).back(), "baud 38600");

  // Empties the log so that the final check sees just the calls that follow.
  backend_.ClearRecords(kUsb0);
  // Without a count, the next call of that kind is the one that fails.
  backend_.FailNth(kUsb0, Op::kSetBaudRate);
  backend_.FailNth(kUsb0, Op::kSetFormat);
  EXPECT_NE(FT_SetBaudRate(handle, 115200), FT_OK);
  EXPECT_NE(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
  // Codes the adapter does not have never reach the port.
  EXPECT_NE(FT_SetBaudRate(handle, 0), FT_OK);
  // Each of these calls has one code out of range: the word length, the stop bits, the parity and
  // then the purge mask.
  EXPECT_NE(FT_SetDataCharacteristics(handle, 9, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
  EXPECT_NE(FT_SetDataCharacteristics(handle, FT_BITS_8, 1, FT_PARITY_NONE), FT_OK);
  EXPECT_NE(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, 3), FT_OK);
  EXPECT_NE(FT_Purge(handle, 4), FT_OK);
  // Just the two scripted failures are logged. A rejected code that had reached the port would
  // show as a further line.
  EXPECT_THAT(backend_.Log(kUsb0), ElementsAre("baud 115200 failed", "format 8N1 failed"));
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

// A read has one deadline, fixed when it starts. It returns as soon as the count is reached,
// otherwise at the deadline with whatever has come, and a short result is still FT_OK.
TEST_F(D2xx, ReadReturnsAtTheCountOrAfterTheWholeTimeout) {
  struct Case {
    const char* name;
    std::uint32_t read_ms;
    std::string queued;  // arrived before the read
    std::string later;   // arrives `later_after` into the read
    clock::Duration later_after;
    std::uint32_t asked;
    std::string got;
    clock::Duration took;
  };
  // In the one-deadline case "yz" comes at 200 ms of 250 and the read ends at 250; a timeout that
  // began again with each arrival would run to 450.
  const Case cases[] = {
      {"count already there", 1000, "0123456789", "", 0ms, 4, "0123", 0ms},
      {"short count after the full timeout", 1000, "#> ", "", 0ms, 6000, "#> ", 1000ms},
      {"nothing at all", 1000, "", "", 0ms, 6000, "", 1000ms},
      {"count reached on arrival", 1000, "ab", "cdef", 300ms, 4, "abcd", 300ms},
      {"arrives after the deadline", 1000, "", "late", 1500ms, 6000, "", 1000ms},
      {"the timeout is one deadline", 250, "x", "yz", 200ms, 6000, "xyz", 250ms},
      {"timeout 0 gives what is there", 0, "abc", "d", 1ms, 6000, "abc", 0ms},
  };
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  for (const Case& c : cases) {
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    // The case with the late delivery leaves bytes still 500 ms away when its read ends. A purge
    // does not touch those, so they are first allowed to arrive; on the virtual clock the ten
    // seconds cost nothing.
    clock::Sleep(10s);  // whatever was on its way has arrived and is purged next
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    ASSERT_EQ(backend_.Queued(kUsb0), 0u);
    ASSERT_EQ(FT_SetTimeouts(handle, c.read_ms, 1000), FT_OK);
    backend_.Deliver(kUsb0, c.queued);
    if (!c.later.empty()) {
      backend_.Deliver(kUsb0, c.later, c.later_after);
    }
    // One byte more than asked, all set to a marker, so buffer[received] exists even when the read
    // fills its count.
    std::vector<char> buffer(c.asked + 1, '\x7f');
    std::uint32_t received = 99;
    clock::TimePoint start = clock::Now();
    EXPECT_EQ(FT_Read(handle, buffer.data(), c.asked, &received), FT_OK) << c.name;
    // An exact match is possible only because virtual time is on.
    EXPECT_EQ(clock::Now() - start, c.took) << c.name;
    EXPECT_EQ(std::string(buffer.data(), received), c.got) << c.name;
    EXPECT_EQ(buffer[received], '\x7f') << c.name << ": no terminator is added";
    // The handle's read timeout must reach the backend unchanged, including 0.
    ASSERT_EQ(backend_.ReadCalls(kUsb0).back().timeout, std::chrono::milliseconds(c.read_ms)) << c.name;
  }
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

// FT_ReadUntil: the handle's read timeout plus the extra time is its deadline, and a prompt at the end of
// what has arrived ends it sooner.
TEST_F(D2xx, ReadUntilEndsAtThePromptOrAtTheTimeoutPlusTheExtraTime) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  ASSERT_EQ(FT_SetTimeouts(handle, 1000, 1000), FT_OK);
  // The endings that finish a read early; the backend must receive the same list.
  const std::string_view ends[] = {"#> "};
  struct Case {
    const char* name;
    std::string later;
    clock::Duration later_after;
    std::uint32_t extra_ms;
    std::string got;
    clock::Duration took;
  };
  // The deadline is the sum: 1000 ms plus 1200 ms makes 2200 ms of silence, and a prompt at 1900
  // ms is still caught. With no extra time and no prompt, text that came at 100 ms is handed over
  // only at 1000 ms.
  const Case cases[] = {
      {"the prompt ends it", "show network\r\n#> ", 300ms, 1200, "show network\r\n#> ", 300ms},
      {"silence lasts the timeout and the extra time", "", 0ms, 1200, "", 2200ms},
      {"no extra time", "", 0ms, 0, "", 1000ms},
      {"a prompt within the extra time", "#> ", 1900ms, 1200, "#> ", 1900ms},
      {"no prompt: what came by the deadline", "Rebooting...\r\n", 100ms, 0, "Rebooting...\r\n", 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock::Sleep(10s);  // whatever was on its way has arrived and is purged next
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    if (!c.later.empty()) {
      backend_.Deliver(kUsb0, c.later, c.later_after);
    }
    char buffer[6000];
    std::uint32_t received = 99;
    clock::TimePoint start = clock::Now();
    EXPECT_EQ(FT_ReadUntil(handle, buffer, sizeof buffer, ends, c.extra_ms, &received), FT_OK);
    EXPECT_EQ(clock::Now() - start, c.took);
    EXPECT_EQ(std::string(buffer, received), c.got);
    // The backend gets one wait for the whole sum, not a second read for the extra time.
    EXPECT_EQ(backend_.ReadCalls(kUsb0).back().timeout, 1000ms + std::chrono::milliseconds(c.extra_ms));
    EXPECT_THAT(backend_.ReadCalls(kUsb0).back().ends, ElementsAre("#> "));
  }
  std::uint32_t received = 0;
  // A null buffer is refused when room for 4 bytes is claimed.
  EXPECT_EQ(FT_ReadUntil(handle, nullptr, 4, ends, 0, &received), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  // The handle is still checked when the buffer is null and its size 0: a closed one is reported
  // as such.
  EXPECT_EQ(FT_ReadUntil(handle, nullptr, 0, ends, 0, &received), FT_INVALID_HANDLE);
}

// Returns with the first bytes that come, without waiting for the count, and takes its timeout in
// microseconds: 50'000 is the 50 ms checked below.
TEST_F(D2xx, ReadArrivedGivesWhatArrivesFirstAndTakesItsOwnTimeout) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  ASSERT_EQ(FT_SetTimeouts(handle, 1000, 1000), FT_OK);
  backend_.Deliver(kUsb0, "show", 3ms);
  backend_.Deliver(kUsb0, " network", 3ms);  // the same moment: arrives with the first
  backend_.Deliver(kUsb0, "\r\n", 5ms);
  char buffer[64];
  std::uint32_t received = 99;
  clock::TimePoint start = clock::Now();
  // Ends at 3 ms with both pieces that are due then. The line end due at 5 ms is left for a later
  // read.
  EXPECT_EQ(FT_ReadArrived(handle, buffer, sizeof buffer, 50'000, &received), FT_OK);
  EXPECT_EQ(std::string(buffer, received), "show network");
  EXPECT_EQ(clock::Now() - start, 3ms);
  // Waits 1 ms, from 3 to 4 on the clock. Running out of time is FT_OK with nothing received, not
  // an error.
  EXPECT_EQ(FT_ReadArrived(handle, buffer, sizeof buffer, 1'000, &received), FT_OK);
  EXPECT_EQ(received, 0u) << "the next bytes are 2 ms away";
  EXPECT_EQ(clock::Now() - start, 4ms);
  // With room for one byte it takes "\r" and leaves "\n" queued.
  EXPECT_EQ(FT_ReadArrived(handle, buffer, 1, 50'000, &received), FT_OK);
  EXPECT_EQ(std::string(buffer, received), "\r");
  EXPECT_EQ(backend_.ReadCalls(kUsb0).back().timeout, 50ms) << "its own timeout, not the handle's";

  std::uint8_t latency = 0;
  EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_OK);
  // The scripted adapter starts at 16 ms; the value is asked from the port again after the change,
  // so 1 is seen at once.
  EXPECT_EQ(latency, 16);
  backend_.SetLatencyTimer(kUsb0, 1ms);
  EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_OK);
  EXPECT_EQ(latency, 1);
  EXPECT_EQ(FT_GetLatencyTimer(handle, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_ReadArrived(handle, nullptr, 4, 0, &received), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  EXPECT_EQ(FT_ReadArrived(handle, buffer, 4, 0, &received), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_INVALID_HANDLE);
}

TEST_F(D2xx, AFailedReadIsAFailureAndKeepsWhatWasQueued) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  backend_.Deliver(kUsb0, "#> ");
  backend_.FailNth(kUsb0, Op::kRead);
  char buffer[16];
  // Starts at 99 to prove that the failed read sets the count to 0.
  std::uint32_t received = 99;
  EXPECT_NE(FT_Read(handle, buffer, sizeof buffer, &received), FT_OK);
  EXPECT_EQ(received, 0u);
  // Asks for exactly the three queued bytes, so it returns at the count. Getting them shows that
  // the failed read consumed nothing.
  EXPECT_EQ(FT_Read(handle, buffer, 3, &received), FT_OK);
  EXPECT_EQ(std::string(buffer, received), "#> ");
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(D2xx, WritesKeepTheirBoundariesAndAWriteThatCannotFinishFailsAfterItsTimeout) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  // The two timeouts differ, so the 400 ms measured below can only be the one for writing.
  ASSERT_EQ(FT_SetTimeouts(handle, 1000, 400), FT_OK);
  // The second write from here on fails, with no system error given, which the backend plays as a
  // write that runs into its timeout.
  backend_.FailNth(kUsb0, Op::kWrite, 2);
  std::uint32_t written = 99;
  // The length is given because the data starts with a zero byte, which would end a C string.
  EXPECT_EQ(FT_Write(handle, "\0\r", 2, &written), FT_OK);
  EXPECT_EQ(written, 2u);
  clock::TimePoint start = clock::Now();
  EXPECT_NE(FT_Write(handle, "exit\0\r", 6, &written), FT_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(clock::Now() - start, 400ms);
  EXPECT_EQ(FT_Write(handle, "b", 1, &written), FT_OK);

  // The log of calls keeps the bytes of a failed write too, marked as not ok, whereas Written
  // holds only what went through: "\0\r" and "b".
  std::vector<ScriptedBackend::WriteCall> calls = backend_.WriteCalls(kUsb0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].bytes, std::string("\0\r", 2));
  EXPECT_TRUE(calls[0].ok);
  EXPECT_EQ(calls[1].bytes, std::string("exit\0\r", 6));
  EXPECT_FALSE(calls[1].ok);
  EXPECT_EQ(backend_.Written(kUsb0), std::string("\0\rb", 3));
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(D2xx, HangUpAndUnplugFailReadsAndWritesAtOnce) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  backend_.AddAdapter(kUsb1, "KT4 USB");
  FT_HANDLE hung = ListAndOpen(0);
  FT_HANDLE pulled = 0;
  ASSERT_EQ(FT_Open(1, &pulled), FT_OK);
  // Bytes already queued must not be handed out after the hang-up: the read below fails with a
  // count of 0.
  backend_.Deliver(kUsb0, "pending");
  backend_.HangUp(kUsb0);
  backend_.Unplug(kUsb1);
  for (FT_HANDLE handle : {hung, pulled}) {
    char buffer[16];
    std::uint32_t moved = 99;
    clock::TimePoint start = clock::Now();
    EXPECT_NE(FT_Read(handle, buffer, sizeof buffer, &moved), FT_OK);
    EXPECT_EQ(moved, 0u);
    EXPECT_NE(FT_Write(handle, "x", 1, &moved), FT_OK);
    EXPECT_NE(FT_Read(handle, buffer, sizeof buffer, &moved), FT_OK) << "and every later one";
    // Neither timeout is waited for: a dead port fails its calls with no time passing.
    EXPECT_EQ(clock::Now() - start, 0ms);
    // Closing must still work on a dead port, so that the handle can be given up.
    EXPECT_EQ(FT_Close(handle), FT_OK);
  }
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = Nodes();
  // The port that hung up stays in the list; only the one that was unplugged is gone.
  EXPECT_EQ(nodes.size(), 1u) << "the pulled adapter is listed no more";
}

// The status stays the library's; the system's own error behind a failure is kept beside it, for the
// thread that made the call, until its next call.
TEST_F(D2xx, AFailureKeepsItsSystemErrorForTheThreadThatMadeTheCall) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  backend_.AddAdapter(kUsb1, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  EXPECT_EQ(FT_LastSystemError(), 0);
  FT_HANDLE second = 0;
  EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(FT_LastSystemError(), EBUSY) << "held by another handle";
  // The error is kept per thread, so a new one starts at 0 even though this thread still holds
  // EBUSY.
  std::thread([] { EXPECT_EQ(FT_LastSystemError(), 0) << "another thread's"; }).join();
  EXPECT_EQ(FT_SetTimeouts(handle, 1000, 1000), FT_OK);
  EXPECT_EQ(FT_LastSystemError(), 0) << "a call that succeeds clears it";
  // The last argument is the system error that the scripted failure reports.
  backend_.FailNth(kUsb1, Op::kOpen, 1, EACCES);
  EXPECT_EQ(FT_Open(1, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(FT_LastSystemError(), EACCES);

  std::uint32_t moved = 0;
  char buffer[8];
  backend_.FailNth(kUsb0, Op::kWrite, 1, ENODEV);
  // Measures the difference between two failures: a write refused with a system error takes no
  // time, one without such an error counts as timed out.
  const clock::TimePoint start = clock::Now();
  EXPECT_EQ(FT_Write(handle, "x", 1, &moved), FT_IO_ERROR);
  EXPECT_EQ(FT_LastSystemError(), ENODEV);
  EXPECT_EQ(clock::Now(), start) << "a write the system refuses fails at once";
  backend_.FailNth(kUsb0, Op::kWrite, 1);
  EXPECT_EQ(FT_Write(handle, "x", 1, &moved), FT_IO_ERROR);
  EXPECT_EQ(FT_LastSystemError(), 0) << "a write that timed out has no system error";
  // The speed is refused without any system error, so the status alone tells what went wrong.
  backend_.FailNth(kUsb0, Op::kSetBaudRate);
  EXPECT_EQ(FT_SetBaudRate(handle, 9600), FT_INVALID_BAUD_RATE);
  EXPECT_EQ(FT_LastSystemError(), 0) << "a speed the port took otherwise";
  backend_.HangUp(kUsb0);
  EXPECT_EQ(FT_Read(handle, buffer, sizeof buffer, &moved), FT_IO_ERROR);
  EXPECT_EQ(FT_LastSystemError(), EIO);
  EXPECT_EQ(FT_Close(handle), FT_OK);
  EXPECT_EQ(FT_Read(handle, buffer, sizeof buffer, &moved), FT_INVALID_HANDLE);
  // A call on a closed handle clears the error as well, so the EIO from the hang-up does not seem
  // to belong to it.
  EXPECT_EQ(FT_LastSystemError(), 0);
  backend_.Unplug(kUsb1);
  // The old list still has index 1, so the open gets as far as the backend and fails there with
  // its error.
  EXPECT_EQ(FT_Open(1, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(FT_LastSystemError(), ENOENT) << "the adapter is gone";
}

TEST_F(D2xx, AHangUpEndsAReadWaitingInRealTime) {
  // Turns off the virtual clock that SetUp chose, because the read has to block for real while
  // another thread acts.
  clock::UseVirtualTime(false);
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  // A minute is far longer than the 20 ms before the hang-up, so a read that was not woken would
  // be plain from how long the test takes.
  ASSERT_EQ(FT_SetTimeouts(handle, 60000, 1000), FT_OK);
  std::thread far_end([&] {
    std::this_thread::sleep_for(20ms);
    backend_.HangUp(kUsb0);
  });
  char buffer[16];
  std::uint32_t received = 0;
  EXPECT_NE(FT_Read(handle, buffer, sizeof buffer, &received), FT_OK);
  // The thread uses backend_ by reference, so it must have ended before the test does.
  far_end.join();
  EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(D2xx, PurgeDropsWhatHasArrivedButNotWhatIsOnItsWay) {
  backend_.AddAdapter(kUsb0, "KT4 USB");
  FT_HANDLE handle = ListAndOpen(0);
  backend_.Deliver(kUsb0, "stale");
  backend_.Deliver(kUsb0, "fresh", 100ms);
  // Purging only what is to be sent leaves the input alone. Queued counts bytes still on their way
  // too: 5 arrived and 5 due make 10.
  EXPECT_EQ(FT_Purge(handle, FT_PURGE_TX), FT_OK);
  EXPECT_EQ(backend_.Queued(kUsb0), 10u);
  EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  // Only "stale" is gone. "fresh" was not there yet, and a purge does not cancel its arrival.
  EXPECT_EQ(backend_.Queued(kUsb0), 5u);
  char buffer[16];
  std::uint32_t received = 0;
  // No timeouts are set here, so the read relies on the handle's initial timeout to reach the
  // arrival at 100 ms.
  EXPECT_EQ(FT_Read(handle, buffer, sizeof buffer, &received), FT_OK);
  EXPECT_EQ(std::string(buffer, received), "fresh");
  EXPECT_EQ(FT_Close(handle), FT_OK);
  // The purge mask is logged as a number: 2 for sending alone, 3 for both directions. The read
  // entry shows 16 bytes asked and 5 received.
  EXPECT_THAT(backend_.Log(kUsb0), ElementsAre("open", "purge 2", "purge 3", "read 16: 5", "close"));
}

}  // namespace
}  // namespace kt4::serial
