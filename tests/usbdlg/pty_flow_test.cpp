// Whole connect flows of the USB dialog through the real adapter library, against the simulator's console
// on a pseudo-terminal published with KT4_SERIAL_ADAPTERS, on real time (the kernel delivers the bytes of a
// pseudo-terminal on its own schedule). Every wait here is a real one-second read, as with a converter.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/messages.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/d2xx.h"
#include "sim/console_emulator.h"
#include "tests/support/typing.h"
#include "tests/usbdlg/usb_config_dialog_fixture.h"

namespace kt4::tests {
namespace {

using ui::Button;

class PtyFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::SetSpeedup(1);
    StartConsole(Options());
  }
  static sim::ConsoleOptions Options() {
    sim::ConsoleOptions options;
    options.reboot_silence = clock::Duration::zero();
    return options;
  }
  void StartConsole(const sim::ConsoleOptions& options) {
    console_ = std::make_unique<sim::ConsoleEmulator>(options);
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
    ::setenv(serial::kPublishedAdaptersVariable, console_->AdapterEntry().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(serial::kPublishedAdaptersVariable);
    console_.reset();
  }

  static void Connect(ui::Dialog& d, const std::string& password = sim::kConsolePassword) {
    d.GetDlgItem(res::IDC_USB_USER).SetText(sim::kConsoleUser);
    d.GetDlgItem(res::IDC_USB_PASSWORD).SetText(password);
    Button(&d, res::IDC_USB_CONNECT).Click();
  }

  std::unique_ptr<sim::ConsoleEmulator> console_;
};

TEST_F(PtyFlowTest, ConnectsDisconnectsAndConnectsAgain) {
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(ui::ComboBox(&d, res::IDC_USB_DEVICE_LIST).GetText().rfind(sim::kAdapterDescription, 0), 0u);
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).GetText(), "10.10.0.10");
    Button(&d, res::IDC_USB_DISCONNECT).Click();
    EXPECT_EQ(ReadState(d), DisconnectedState());
    EXPECT_FALSE(console_->LoggedIn());
  });
  // The port was closed with the dialog; a new dialog connects through it again.
  RunDialog([&](CWLan& d) {
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Połączony", "Pobrano konfigurację", "Połączony",
                                                  "Pobrano konfigurację"}));
}

// A console that greets the login with a banner and echoes the password: the login succeeds at once, the
// user name and password are typed once, and closing the dialog logs the console out.
TEST_F(PtyFlowTest, ABannerConsoleLogsInOnceAndClosingLogsItOut) {
  sim::ConsoleOptions options = Options();
  options.login_banner = {"Last login: Mon Jan  5 10:21:07 on ttyS0", "Witaj w konwerterze KT4"};
  options.echo_password = true;
  StartConsole(options);
  std::vector<std::string> log;
  RunDialog([&](CWLan& d) {
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).GetText(), "10.10.0.10");
    ui::ListBox list(&d, res::IDC_USB_LOG);
    for (int i = 0; i < list.GetCount(); ++i) {
      log.push_back(list.GetText(i));
    }
    d.SendCommand(ui::IDCANCEL);  // "Zamknij okno"
  });
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Połączony", "Pobrano konfigurację"}));
  std::vector<std::string> typed;
  for (const sim::ReceivedLine& line : console_->Lines()) {
    typed.push_back(line.redacted ? "(password)" : line.text);
  }
  EXPECT_EQ(std::count(typed.begin(), typed.end(), sim::kConsoleUser), 1) << ::testing::PrintToString(typed);
  EXPECT_EQ(std::count(typed.begin(), typed.end(), "(password)"), 1) << ::testing::PrintToString(typed);
  EXPECT_EQ(typed.back(), "exit");
  EXPECT_FALSE(console_->LoggedIn()) << "closing the dialog logged the console out";
  for (const std::string& line : log) {
    EXPECT_EQ(line.find(sim::kConsolePassword), std::string::npos) << line;
  }
}

// Typed as a person types, key by key, over the addresses the read showed: Tab into the address fields,
// an Enter that finishes the last of them (and restarts nothing), Tab on to "Zapisz konfigurację" and
// Enter there. The "set" lines that reach the console are exactly the addresses typed.
TEST_F(PtyFlowTest, TypedAddressesReachTheConsoleExactlyAsTyped) {
  struct Case {
    const char* name;
    const char* keys;  // from "Rozłącz", up to the Enter in the last address field
    const char* ip;
    const char* mask;
    const char* gateway;
  };
  const Case cases[] = {
      {"dotted", "<TAB>192.168.1.150<TAB>255.255.255.0<TAB>192.168.1.1<ENTER>", "192.168.1.150",
       "255.255.255.0", "192.168.1.1"},
      {"without dots", "<TAB>172016254100<TAB>255240000000<TAB>172016000001<ENTER>", "172.16.254.100",
       "255.240.0.0", "172.16.0.1"},
      {"spaces, and a 256 refused then corrected", "<TAB>10 1 256<BS>4 5<TAB>255 255 0 0<TAB>10 1 0 1<ENTER>",
       "10.1.24.5", "255.255.0.0", "10.1.0.1"},
  };
  RunDialog([&](CWLan& d) {
    Connect(d);
    ASSERT_EQ(ReadState(d), ConnectedState());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Recorder().Reset();
      console_->ClearLines();
      d.GetDlgItem(res::IDC_USB_DISCONNECT).SetFocus();
      ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(res::IDC_USB_DISCONNECT).HasFocus(); }));
      TypeKeys(c.keys);
      EXPECT_TRUE(console_->Lines().empty()) << "the Enter in the field sent nothing";
      EXPECT_EQ(ReadState(d), ConnectedState());
      // DHCP, speed, profile, "Pobierz konfigurację", "Zapisz konfigurację".
      TypeKeys("<TAB><TAB><TAB><TAB><TAB>");
      ASSERT_TRUE(d.GetDlgItem(res::IDC_USB_WRITE_CONFIG).HasFocus());
      TypeKeys("<ENTER>");
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
      std::vector<std::string> heard;
      for (const sim::ReceivedLine& line : console_->Lines()) {
        heard.push_back(line.text);
      }
      EXPECT_EQ(heard,
                (std::vector<std::string>{
                    std::string("set network ip=") + c.ip, std::string("set network submask=") + c.mask,
                    std::string("set network gateway=") + c.gateway, "set network static=on",
                    "set network dhcp=off", "set ethernet speed=auto", "set profile profile=tcp_sockets"}));
      EXPECT_EQ(ReadState(d), ConnectedState());
    }
  });
}

TEST_F(PtyFlowTest, FailedConnectsEndDisconnectedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string password;
    std::optional<sim::ConsoleFault> fault;
    std::string message;
    bool console_hears_anything;
  };
  const Case cases[] = {
      {"wrong password", "zle", std::nullopt, res::LoadString(res::IDS_BAD_LOGIN), true},
      {"empty password", "", std::nullopt, res::LoadString(res::IDS_EMPTY_LOGIN), false},
      // The adapter hangs up while the user name goes out: a failed read, never a hang, and the message
      // says that the adapter is gone.
      {"hang-up mid-login", sim::kConsolePassword, sim::ConsoleFault{sim::ConsoleFaultKind::kHangUp, "kt4"},
       res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" +
           res::LoadString(res::IDS_CAUSE_GONE, {ErrorText(EIO)}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder().Reset();
    std::string error;
    ASSERT_TRUE(console_->Restart(&error)) << error;  // a fresh terminal after a hang-up
    ::setenv(serial::kPublishedAdaptersVariable, console_->AdapterEntry().c_str(), 1);
    console_->ClearLines();
    if (c.fault) {
      console_->InjectFault(*c.fault);
    }
    RunDialog([&](CWLan& d) {
      Connect(d, c.password);
      EXPECT_EQ(ReadState(d), DisconnectedState());
      EXPECT_EQ(d.m_link.hDevice, 0u) << "the link is closed";
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(!console_->Lines().empty(), c.console_hears_anything);
    console_->ClearFaults();
  }
}

TEST_F(PtyFlowTest, APortIsHeldByOneProgramAtATime) {
  // While the dialog holds the port, nobody else gets it: not through the adapter library, not by a plain
  // open and lock.
  RunDialog([&](CWLan& d) {
    Connect(d);
    ASSERT_EQ(ReadState(d), ConnectedState());
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_HANDLE second = 0;
    EXPECT_NE(FT_Open(0, &second), FT_OK);
    int other = ::open(console_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other >= 0) {
      EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
    }
  });
  // Held by another program when the dialog opens: the list, which opens no adapter, still names it;
  // "Połącz" cannot open it and shows message 9, with the other program named as the cause.
  Recorder().Reset();
  int other = ::open(console_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  console_->ClearLines();
  RunDialog([&](CWLan& d) {
    EXPECT_NE(ui::ComboBox(&d, res::IDC_USB_DEVICE_LIST).GetText(), res::LoadString(res::IDS_NO_DEVICES));
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_CONNECT).IsEnabled());
    EXPECT_TRUE(BoxTexts().empty());
    Connect(d);
    EXPECT_EQ(ReadState(d), DisconnectedState());
  });
  ::close(other);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" +
                                                 res::LoadString(res::IDS_CAUSE_BUSY, {ErrorText(EBUSY)})});
  EXPECT_TRUE(console_->Lines().empty());
}

}  // namespace
}  // namespace kt4::tests
