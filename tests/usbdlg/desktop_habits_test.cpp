// The USB dialog at home on a desktop: it remembers the choices of the last connection between runs
// (never the password), and its device list follows the cables by itself while it is not connected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/settings.h"
#include "tests/usbdlg/usb_config_dialog_fixture.h"

namespace kt4::tests {
namespace {

using ui::Button;
using ui::ComboBox;

// Reads the entries from top to bottom, so a comparison with the result checks their order as well
// as their text. An empty list gives an empty vector.
std::vector<std::string> Entries(ComboBox list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.GetCount(); ++i) {
    entries.push_back(list.GetLBText(i));
  }
  return entries;
}

// Binary mode hands over the bytes as stored. A file that cannot be opened reads as an empty
// string.
std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the first entry equal to the whole text, case included, or -1 when there is none.
int IndexOf(ComboBox list, const std::string& text) {
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetLBText(i) == text) {
      return i;
    }
  }
  return -1;
}

const std::string kNoDevices = "Brak podłączonych urządzeń";
constexpr const char* kOtherPort = "/dev/ttyUSB1";
// An entry is the adapter's description followed by a COM number that matches the end of its
// device path: /dev/ttyUSB1 described as "A-KT4" is listed as COM 1, and /dev/ttyUSB4 further down
// as COM 4.
constexpr const char* kOtherEntry = "A-KT4, COM 1";  // sorts before kPortEntry

// ---------------------------------------------------------------------------------------------------------
// Remembered choices

TEST_F(UsbDialogTest, TheChoicesOfTheLastConnectAreRememberedAndThePasswordNever) {
  // A std::string must not be built from a null pointer, so the variable has to be set before the
  // test body runs.
  const std::string config_home = std::getenv("XDG_CONFIG_HOME");
  const std::string file = config_home + "/KT4Config/KT4Config.ini";
  ASSERT_EQ(ui::SettingsFilePath(), file);
  ASSERT_FALSE(std::filesystem::exists(config_home + "/KT4Config")) << "each test starts afresh";
  // With this second adapter, kPortEntry is no longer the first entry. Finding it selected in the
  // second run then proves that it was remembered, since the fallback would choose the other one.
  backend_.AddAdapter(kOtherPort, "A-KT4");

  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    EXPECT_EQ(list.GetText(), kOtherEntry) << "nothing remembered: the first entry";
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_USER).GetText(), "");
    list.SetCurSel(IndexOf(list, kPortEntry));
    // The speed and format chosen here differ from the 9600 bit/s and 8N1 that the dialog falls
    // back to, so a restore that did nothing would show.
    ComboBox(&d, res::IDC_USB_BAUD).SetCurSel(9);  // 115200 bit/s
    ComboBox format(&d, res::IDC_USB_FORMAT);
    format.SetCurSel(format.FindStringExact("8N2"));
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });

  const std::string contents = FileContents(file);
  EXPECT_NE(contents.find(kPortEntry), std::string::npos) << contents;
  EXPECT_NE(contents.find("115200"), std::string::npos) << contents;
  EXPECT_NE(contents.find("8N2"), std::string::npos) << contents;
  // The equals sign ties the user name to the start of a stored value, so the same letters inside
  // another value do not count.
  EXPECT_NE(contents.find(std::string("=") + sim::kConsoleUser), std::string::npos) << contents;
  EXPECT_EQ(contents.find(sim::kConsolePassword), std::string::npos) << "the password is never stored";

  console().ClearLines();
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_DEVICE_LIST).GetText(), kPortEntry);
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_BAUD).GetCurSel(), 9);
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_FORMAT).GetText(), "8N2");
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_USER).GetText(), sim::kConsoleUser) << "filled in for the next login";
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_PASSWORD).GetText(), "");
    EXPECT_EQ(d.m_link.nBaudRate, 115200u) << "the port settings are read from the restored lists";
    EXPECT_EQ(d.m_link.nStopBits, FT_STOP_BITS_2);
    // The remembered user name logs in with a newly typed password.
    d.GetDlgItem(res::IDC_USB_PASSWORD).SetText(sim::kConsolePassword);
    // Clicked directly, with only the password typed, so the login depends on the restored user
    // name.
    Button(&d, res::IDC_USB_CONNECT).Click();
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
  EXPECT_EQ(FileContents(file).find(sim::kConsolePassword), std::string::npos);
}

// The setting names an adapter that is unplugged before the dialog opens. The selection falls back
// to the first entry, while the speed is restored independently of it.
TEST_F(UsbDialogTest, ARememberedAdapterThatIsNotPluggedInIsNotSelected) {
  backend_.AddAdapter(kOtherPort, "A-KT4");
  backend_.AddAdapter("/dev/ttyUSB9", "Z-KT4");
  ui::StoreSetting("UsbDialog/adapter", "Z-KT4, COM 9");
  // The speed is stored as the bare number, although the list shows it as "19200 bit/s".
  ui::StoreSetting("UsbDialog/speed", "19200");
  backend_.Unplug("/dev/ttyUSB9");
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{kOtherEntry, kPortEntry}));
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(list.GetText(), kOtherEntry);
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_BAUD).GetText(), "19200 bit/s") << "the rest is restored";
  });
  // Matched exactly, as the open step matches: another case is another adapter.
  ui::StoreSetting("UsbDialog/adapter", "kt4 usb, com 3");
  // A match that ignored case would select kPortEntry, the second entry.
  RunDialog([&](CWLan& d) { EXPECT_EQ(ComboBox(&d, res::IDC_USB_DEVICE_LIST).GetText(), kOtherEntry); });
  EXPECT_TRUE(BoxTexts().empty());
}

// A file that holds no value the dialog knows changes nothing.
TEST_F(UsbDialogTest, RememberedValuesTheDialogDoesNotKnowAreIgnored) {
  // 38401 is one off a common speed, so picking the nearest known value would show up as something
  // other than 9600.
  ui::StoreSetting("UsbDialog/speed", "38401");
  ui::StoreSetting("UsbDialog/format", "7E1");
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_BAUD).GetText(), "9600 bit/s");
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_FORMAT).GetText(), "8N1");
    EXPECT_EQ(d.m_link.nBaudRate, 9600u);
  });
}

// ---------------------------------------------------------------------------------------------------------
// The list follows the cables

TEST_F(UsbDialogTest, WhileDisconnectedTheListFollowsTheCablesAndKeepsTheChoice) {
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    EXPECT_EQ(Entries(list), std::vector<std::string>{kPortEntry});
    EXPECT_EQ(backend_.LiveMonitors(), 1);

    backend_.AddAdapter(kOtherPort, "A-KT4");
    // The list changes only once the event has been handled, hence the wait. A failed ASSERT
    // leaves just this lambda; the checks after RunDialog still run.
    ASSERT_TRUE(WaitUntil([&] { return list.GetCount() == 2; }));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{kOtherEntry, kPortEntry}));
    // kPortEntry has moved from index 0 to index 1, so the selection must follow the text and not
    // the position.
    EXPECT_EQ(list.GetText(), kPortEntry) << "the chosen adapter stays chosen";

    backend_.Unplug(kPort);
    ASSERT_TRUE(WaitUntil([&] { return list.GetCount() == 1; }));
    EXPECT_EQ(list.GetText(), kOtherEntry) << "the chosen one went: the first entry";

    backend_.Unplug(kOtherPort);
    // Waits for the text because the notice is shown in the list itself, so the count need not
    // tell it from a single adapter.
    ASSERT_TRUE(WaitUntil([&] { return list.GetText() == kNoDevices; }));
    EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_CONNECT).IsEnabled());

    backend_.AddAdapter("/dev/ttyUSB4", "KT4 USB");
    ASSERT_TRUE(WaitUntil([&] { return list.GetText() == "KT4 USB, COM 4"; }));
    // One entry means that the adapter replaced the notice and was not added beside it.
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(ReadState(d), DisconnectedState());
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_REFRESH).IsEnabled()) << "the refresh button stays";
  });
  EXPECT_EQ(backend_.Opens(), 0) << "no adapter was opened for the list";
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(backend_.LiveMonitors(), 0) << "the watch ends with the window";
}

TEST_F(UsbDialogTest, WhileConnectedPlugEventsLeaveTheListUntilTheDisconnect) {
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    Connect(d);
    ASSERT_EQ(ReadState(d), ConnectedState());
    backend_.AddAdapter(kOtherPort, "A-KT4");
    backend_.SignalAdapterEvent();
    // There is no change to wait for here, so the events get a fixed time in which a wrong update
    // could appear.
    Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(Entries(list), std::vector<std::string>{kPortEntry}) << "the list names the connected adapter";
    EXPECT_EQ(ReadState(d), ConnectedState());

    Button(&d, res::IDC_USB_DISCONNECT).Click();
    // No new event is signalled after the click, so the disconnect itself must bring the list up
    // to date.
    ASSERT_TRUE(WaitUntil([&] { return list.GetCount() == 2; })) << "the held-back change follows";
    EXPECT_EQ(list.GetText(), kPortEntry);
    EXPECT_EQ(ReadState(d), DisconnectedState());
  });
}

TEST_F(UsbDialogTest, APublishedPseudoTerminalStaysListedThroughPlugEvents) {
  ::setenv(serial::kPublishedAdaptersVariable, "/dev/pts/77|KT4 USB (kt4sim)|0403:6009", 1);
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"KT4 USB (kt4sim), COM 77", kPortEntry}));
    backend_.Unplug(kPort);
    // The pseudo-terminal is never added to backend_ and comes from the variable alone. The list
    // rebuilt after the unplug must include it again, leaving one entry and not the notice.
    ASSERT_TRUE(WaitUntil([&] { return list.GetCount() == 1; }));
    EXPECT_EQ(list.GetText(), "KT4 USB (kt4sim), COM 77");
  });
  ::unsetenv(serial::kPublishedAdaptersVariable);
}

// No udev (a container): no monitor, and the dialog works as before.
TEST_F(UsbDialogTest, WithoutAMonitorTheRefreshButtonStillServes) {
  // Must come before the dialog opens, because the watch is already running when the window is
  // first usable.
  backend_.EnableMonitors(false);
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    backend_.AddAdapter(kOtherPort, "A-KT4");
    Pump(std::chrono::milliseconds(50));
    // Still one entry, so the second one found below can only come from the click. That check
    // needs no wait: the button refreshes the list before Click returns.
    EXPECT_EQ(list.GetCount(), 1);
    Button(&d, res::IDC_USB_REFRESH).Click();
    EXPECT_EQ(Entries(list), (std::vector<std::string>{kOtherEntry, kPortEntry}));
    list.SetCurSel(IndexOf(list, kPortEntry));
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
  EXPECT_EQ(backend_.LiveMonitors(), 0);
}

}  // namespace
}  // namespace kt4::tests
