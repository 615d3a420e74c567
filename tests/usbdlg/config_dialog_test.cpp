// The USB dialog's configuration road: reading, writing, the device information queries and the
// configuration file, against the simulator's console on virtual time.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

#include <gmock/gmock.h>

#include "journal/journal.h"
#include "journal/usb/record.h"
#include "platform/base/messages.h"
#include "platform/ui/test_hooks.h"
#include "tests/usbdlg/usb_config_dialog_fixture.h"
#include "usb/config.h"
#include "usb/config_file.h"
#include "usbdlg/device_info_dialog.h"

namespace kt4::tests {
namespace {

using ui::Button;
using ui::ComboBox;

// What the configuration group shows.
struct Shown {
  // The three address fields are kept as the text the dialog displays, so an empty or half-typed
  // address can be compared as it stands.
  std::string ip, mask, gateway;
  // List positions, with -1 for no selection. In dhcp, 0 is On and 1 is Off; a speed of 2 goes out
  // as speed=100 and a profile of 3 as profile=realport.
  int dhcp, speed, profile;
  bool operator==(const Shown&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Shown. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.ip << ", " << s.mask << ", " << s.gateway << ", dhcp " << s.dhcp << ", speed " << s.speed
      << ", profile " << s.profile << "}";
}
// The values are matched to the members by position: a member added to Shown needs its control at
// the same place here and its own line in Show.
Shown ReadShown(ui::Dialog& d) {
  return {
      d.GetDlgItem(res::IDC_USB_IP_ADDRESS).GetText(),       d.GetDlgItem(res::IDC_USB_MASK).GetText(),
      d.GetDlgItem(res::IDC_USB_GATEWAY).GetText(),          ComboBox(&d, res::IDC_USB_DHCP).GetCurSel(),
      ComboBox(&d, res::IDC_USB_ETHERNET_SPEED).GetCurSel(), ComboBox(&d, res::IDC_USB_PROFILE).GetCurSel()};
}
void Show(ui::Dialog& d, const Shown& s) {
  d.GetDlgItem(res::IDC_USB_IP_ADDRESS).SetText(s.ip);
  d.GetDlgItem(res::IDC_USB_MASK).SetText(s.mask);
  d.GetDlgItem(res::IDC_USB_GATEWAY).SetText(s.gateway);
  // DHCP alone goes through SelectByUser: the tests expect the address fields to be enabled or
  // disabled by the new choice as soon as Show returns.
  ComboBox(&d, res::IDC_USB_DHCP).SelectByUser(s.dhcp);
  ComboBox(&d, res::IDC_USB_ETHERNET_SPEED).SetCurSel(s.speed);
  ComboBox(&d, res::IDC_USB_PROFILE).SetCurSel(s.profile);
}

// Gives each test a folder of its own on the real file system, on top of the simulated console and
// recorded message boxes that the base fixture provides.
class ConfigDialogTest : public UsbDialogTest {
 protected:
  void SetUp() override {
    UsbDialogTest::SetUp();
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a pointer to a literal. The finished name is copied into dir_ afterwards.
    char pattern[] = "/tmp/kt4-usbdlg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Removes whatever the test left, the FIFO included, before the base fixture is taken down:
    // the reverse of the order in SetUp.
    std::filesystem::remove_all(dir_);
    UsbDialogTest::TearDown();
  }
  // Connects and forgets the boxes of the connect and of the read that follows it.
  void ConnectQuietly(ui::Dialog& d) {
    Connect(d);
    // A failed ASSERT leaves only this helper. The calling lambda carries on, with the boxes and
    // lines of the connect still recorded, so look at this failure first when later ones pile up.
    ASSERT_EQ(ReadState(d), ConnectedState());
    Recorder().Reset();
    console().ClearLines();
  }
  // Returns the configuration lines in the order the converter heard them, duplicates included, so
  // a test can compare the exact sequence. Queries such as "show network" are left out.
  std::vector<std::string> SetLinesHeard() {
    std::vector<std::string> set;
    for (const std::string& line : ConsoleLines()) {
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test.
      if (line.rfind("set ", 0) == 0) {
        set.push_back(line);
      }
    }
    return set;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Binary mode keeps the carriage returns that end the lines of a configuration file. A file that
  // cannot be opened reads as an empty string, not as an error.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Held without a trailing slash: Path adds it, and the file dialog test compares this exact text
  // with the folder a dialog starts in.
  std::string dir_;
};

TEST_F(ConfigDialogTest, ReadChangeWriteReadAgainAndRestart) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    const Shown wanted{"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3};
    Show(d, wanted);
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled()) << "DHCP Off lets the addresses be edited";
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
    // The order matters as much as the content: addresses first, then static before dhcp, then
    // speed and profile. The failure tests below count on it to tell which fields were sent.
    EXPECT_EQ(SetLinesHeard(),
              (std::vector<std::string>{"set network ip=10.1.2.3", "set network submask=255.255.255.0",
                                        "set network gateway=10.1.2.1", "set network static=on",
                                        "set network dhcp=off", "set ethernet speed=100",
                                        "set profile profile=realport"}));
    // Looks at what the simulator now holds, because a line that was heard need not have been
    // applied.
    sim::ConsoleSettings held = console().Settings();
    EXPECT_EQ(held.ip, sim::MakeIpv4(10, 1, 2, 3));
    EXPECT_EQ(held.speed, sim::EthernetSpeed::k100);
    EXPECT_EQ(held.profile, sim::SerialProfile::kRealPort);
    EXPECT_EQ(ReadState(d), ConnectedState());

    // Each field gets a value different from the wanted one, so the match after the read cannot
    // come from something left on the screen.
    Show(d, {"1.1.1.1", "", "", 0, 0, 0});
    EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled()) << "DHCP On";
    // The box about the saved configuration is still recorded, and the next check compares the
    // full list of boxes.
    Recorder().Reset();
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_READ)});
    EXPECT_EQ(ReadShown(d), wanted) << "the read confirms the write";
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled());

    Button(&d, ui::IDOK).Click();  // "Uruchom ponownie KT4"
    EXPECT_EQ(console().Reboots(), 1u);
    EXPECT_EQ(ReadState(d), DisconnectedState(true));
  });
}

// "Uruchom ponownie KT4" asks first when the fields hold values that the converter was not given (its
// last read, and what a write confirmed since, are what it holds); "Nie", the default, keeps the link and
// the fields. Without such values it restarts at once.
TEST_F(ConfigDialogTest, TheRestartAsksFirstWhenTheFieldsHoldValuesNotWritten) {
  struct Case {
    const char* name;
    std::function<void(CWLan&)> change;
    std::vector<std::string> unwritten;  // the labels the question names
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](CWLan&) {}, {}},
      {"an address typed over",
       [](CWLan& d) { d.GetDlgItem(res::IDC_USB_IP_ADDRESS).SetText("10.10.0.99"); },
       {"Adres IP"}},
      {"a list's choice changed",
       [](CWLan& d) { ComboBox(&d, res::IDC_USB_PROFILE).SetCurSel(1); },
       {"Profil portu szeregowego"}},
      {"a change written",
       [](CWLan& d) {
         d.GetDlgItem(res::IDC_USB_IP_ADDRESS).SetText("10.10.0.99");
         Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
       },
       {}},
      // The addresses were written, DHCP was refused (but the converter holds "Off" already), the rest
      // never went out.
      {"a write refused part-way",
       [this](CWLan& d) {
         Show(d, {"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3});
         console().InjectFault({sim::ConsoleFaultKind::kError, "set network static"});
         Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
       },
       {"Prędkość", "Profil portu szeregowego"}},
      // A DHCP write leaves the addresses out: what their fields hold does not count while DHCP is "On".
      {"addresses left out of a DHCP write",
       [](CWLan& d) {
         Shown shown = ReadShown(d);
         shown.ip = "10.1.2.3";
         shown.dhcp = 0;
         Show(d, shown);
         Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
       },
       {}},
      {"a file loaded and not written",
       [this](CWLan& d) {
         const std::string file = Path("KT4_config.txt");
         d.GetDlgItem(res::IDC_USB_GATEWAY).SetText("10.10.0.254");
         Recorder().save_answer = file;
         d.GetMenu().Choose(res::ID_FILE_SAVE);
         d.GetDlgItem(res::IDC_USB_GATEWAY).SetText("10.10.0.1");  // as read
         Recorder().open_answer = file;
         d.GetMenu().Choose(res::ID_FILE_LOAD);
       },
       {"Bramka domyślna"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.reset();  // a fresh console: what the last case wrote is gone
    console_ = std::make_unique<SimulatedConsole>(backend_, kPort, ConsoleOptions());
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      c.change(d);
      // (With DHCP "On" the address fields are off while the rest of the group is on.)
      ASSERT_EQ(d.state(), CWLan::State::kConnected);
      const Shown before = ReadShown(d);
      Recorder().Reset();
      console().ClearLines();
      Button(&d, ui::IDOK).Click();  // "Uruchom ponownie KT4"
      if (c.unwritten.empty()) {
        EXPECT_TRUE(Recorder().boxes().empty()) << "restarted at once";
        EXPECT_EQ(console().Reboots(), 1u);
        EXPECT_EQ(ReadState(d), DisconnectedState(true));
        return;
      }
      std::string lines;
      for (const std::string& label : c.unwritten) {
        lines += (lines.empty() ? "" : "\n") + label;
      }
      ASSERT_EQ(Recorder().boxes().size(), 1u);
      const RecordingServices::Box box = Recorder().boxes()[0];
      EXPECT_EQ(box.text, res::LoadString(res::IDS_RESTART_UNWRITTEN_QUESTION, {lines}));
      ASSERT_TRUE(box.question.has_value());
      EXPECT_EQ(box.question->no, "Nie");
      // "Nie": nothing sent, the link and the fields as they were.
      EXPECT_TRUE(ConsoleLines().empty());
      EXPECT_EQ(console().Reboots(), 0u);
      EXPECT_EQ(d.state(), CWLan::State::kConnected);
      EXPECT_EQ(ReadShown(d), before);
      EXPECT_TRUE(backend_.IsOpen(kPort));
      // "Tak" restarts.
      Recorder().question_answer = ui::IDYES;
      Button(&d, ui::IDOK).Click();
      Recorder().question_answer = ui::IDNO;
      EXPECT_EQ(console().Reboots(), 1u);
      EXPECT_EQ(ReadState(d), DisconnectedState(true));
      EXPECT_EQ(Recorder().boxes().size(), 2u) << "the question, and nothing after it";
    });
  }
}

TEST_F(ConfigDialogTest, DhcpOnWritesFourLinesAndNoSelectionWritesQuotes) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    // The addresses are filled in and valid, yet with DHCP On none of the three address lines may
    // go out: 7 lines less 3 leaves the 4 expected below.
    Show(d, {"10.0.0.1", "255.0.0.0", "10.0.0.2", 0, 0, 3});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(SetLinesHeard(),
              (std::vector<std::string>{"set network static=off", "set network dhcp=on",
                                        "set ethernet speed=auto", "set profile profile=realport"}));
  });
}

// A reply that never comes is no confirmation and gives no value, but a console that then answers an
// empty line with its prompt is still there: the dialog stays connected and says what it missed.
TEST_F(ConfigDialogTest, ASilentReplyIsNeitherAReadNorAConfirmation) {
  const Shown marked{"1.2.3.4", "255.0.0.0", "1.2.3.1", 1, 1, 7};
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, marked);
    console().InjectFault({sim::ConsoleFaultKind::kSilence, "show network"});
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Nie udało się odczytać wszystkich ustawień. Nie odczytano:\n"
                                       "Adres IP\nMaska podsieci\nBramka domyślna\nDHCP"})
        << "never 21";
    EXPECT_EQ(ReadShown(d), (Shown{"", "", "", -1, 0, 4})) << "what was not read is not shown as read";
    EXPECT_EQ(ReadState(d), ConnectedState());

    Show(d, marked);
    Recorder().Reset();
    console().InjectFault({sim::ConsoleFaultKind::kSilence, "set ethernet"});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{
                  "Konfiguracja nie została zapisana w całości. Stan ustawień w konwerterze:\n"
                  "Adres IP: zapisano\nMaska podsieci: zapisano\nBramka domyślna: zapisano\nDHCP: zapisano\n"
                  "Prędkość: wysłano, konwerter nie potwierdził\n"
                  "Profil portu szeregowego: nie wysłano\n\n"
                  "Konwerter zastosuje zapisane ustawienia przy następnym uruchomieniu. Zanim go uruchomisz "
                  "ponownie, zapisz całą konfigurację jeszcze raz."})
        << "never 22";
    EXPECT_EQ(ReadShown(d), marked) << "the fields are untouched";
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
}

// Message 9 names the cause: the converter's end hung up, as when its cable is pulled out.
TEST_F(ConfigDialogTest, ALinkThatFailsEndsTheReadAndTheWriteWithMessage9) {
  const std::string message9 = res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" +
                               res::LoadString(res::IDS_CAUSE_GONE, {ErrorText(EIO)});
  struct Case {
    const char* name;
    const char* failing_prefix;
    int button;
  };
  for (const Case& c : {Case{"read", "show network", res::IDC_USB_READ_CONFIG},
                        Case{"write", "set ethernet", res::IDC_USB_WRITE_CONFIG}}) {
    SCOPED_TRACE(c.name);
    backend_.HangUp(kPort, false);
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      const Shown marked{"1.2.3.4", "255.0.0.0", "1.2.3.1", 1, 1, 7};
      Show(d, marked);
      console().InjectFault({sim::ConsoleFaultKind::kHangUp, c.failing_prefix});
      Button(&d, c.button).Click();
      std::vector<std::string> expected = {message9};
      if (c.button == res::IDC_USB_WRITE_CONFIG) {
        // Then what the converter holds: the lines before the failed one were accepted.
        expected.push_back(
            "Konfiguracja nie została zapisana w całości. Stan ustawień w konwerterze:\n"
            "Adres IP: zapisano\nMaska podsieci: zapisano\nBramka domyślna: zapisano\nDHCP: zapisano\n"
            "Prędkość: wysłano, brak potwierdzenia (połączenie przerwane)\n"
            "Profil portu szeregowego: nie wysłano\n\n"
            "Konwerter zastosuje zapisane ustawienia przy następnym uruchomieniu. Zanim go uruchomisz "
            "ponownie, zapisz całą konfigurację jeszcze raz.");
      }
      EXPECT_EQ(BoxTexts(), expected) << "never 21 or 22";
      EXPECT_EQ(ReadShown(d), marked) << "the fields are untouched";
      EXPECT_EQ(ReadState(d), DisconnectedState(false));
      EXPECT_FALSE(backend_.IsOpen(kPort));
    });
    console().ClearFaults();
  }
}

// A console found logged out, and a byte write that fails mid-line, each say so and leave the dialog
// disconnected with the link closed; the half-typed line is to be checked before the restart.
TEST_F(ConfigDialogTest, ALoggedOutConsoleAndAHalfTypedLineAreNamed) {
  const std::string logged_out = res::LoadString(res::IDS_CONSOLE_LOGGED_OUT);
  const std::string half_typed = res::LoadString(res::IDS_HALF_TYPED_LINE);
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"10.0.0.1", "255.0.0.0", "10.0.0.2", 0, 0, 4});
    console().InjectFault({sim::ConsoleFaultKind::kLogout, "set"});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0],
              "Konfiguracja nie została zapisana w całości. Stan ustawień w konwerterze:\n"
              "DHCP: wysłano, konwerter nie potwierdził\nPrędkość: nie wysłano\n"
              "Profil portu szeregowego: nie wysłano\n\n" +
                  logged_out +
                  "\n\nKonwerter zastosuje zapisane ustawienia przy następnym uruchomieniu. Zanim go "
                  "uruchomisz ponownie, zapisz całą konfigurację jeszcze raz.");
    EXPECT_EQ(ReadState(d), DisconnectedState(false));
    EXPECT_FALSE(backend_.IsOpen(kPort));
    EXPECT_EQ(console().Stage(), sim::ConsoleStage::kLogin);
  });
  console().ClearFaults();
  Recorder().Reset();
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"10.0.0.1", "255.0.0.0", "10.0.0.2", 0, 0, 4});
    backend_.FailNth(kPort, Op::kWrite, 30);  // inside the second line, "set network dhcp=on"
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[0], res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" + half_typed);
    EXPECT_THAT(BoxTexts()[1], ::testing::HasSubstr(half_typed));
    EXPECT_EQ(ReadState(d), DisconnectedState(false));
    EXPECT_FALSE(backend_.IsOpen(kPort));
  });
  const std::vector<std::string> lines = SetLinesHeard();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "set network static=off") << "the half-typed line never got its end";
}

TEST_F(ConfigDialogTest, ARefusedLineStopsTheWriteButNotTheNextReadOrWrite) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"10.0.0.1", "255.0.0.0", "10.0.0.2", 1, 0, 4});
    // Refuses the fourth line, after ip, submask and gateway. Nothing clears the fault later, yet
    // the second write is expected to succeed, so the test relies on the error being given once.
    console().InjectFault({sim::ConsoleFaultKind::kError, "set network static"});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    // Must be fatal, because the next checks index the first and second box.
    ASSERT_EQ(Recorder().boxes().size(), 2u);
    // Only the start of the converter's own line is compared; the rest of its wording is left
    // open.
    EXPECT_EQ(BoxTexts()[0].rfind("error", 0), 0u) << BoxTexts()[0];
    // The converter's line, then what it holds now.
    EXPECT_EQ(
        BoxTexts()[1],
        "Konfiguracja nie została zapisana w całości. Stan ustawień w konwerterze:\n"
        "Adres IP: zapisano\nMaska podsieci: zapisano\nBramka domyślna: zapisano\n"
        "DHCP: konwerter odrzucił wartość\nPrędkość: nie wysłano\nProfil portu szeregowego: nie wysłano\n\n"
        "Konwerter zastosuje zapisane ustawienia przy następnym uruchomieniu. Zanim go uruchomisz "
        "ponownie, zapisz całą konfigurację jeszcze raz.");
    EXPECT_EQ(SetLinesHeard().size(), 4u) << "the lines after the refused one are not sent";
    // The refusal is remembered in the link as an error while the link itself stays open. The read
    // and write that follow show that this value does not block them.
    EXPECT_EQ(d.m_link.nLinkError, 2);
    EXPECT_EQ(ReadState(d), ConnectedState()) << "the link stays open";

    Recorder().Reset();
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_READ)});
    Recorder().Reset();
    // Without this the count below would be 11, the 4 lines of the refused write and the 7 of the
    // complete one.
    console().ClearLines();
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
    EXPECT_EQ(SetLinesHeard().size(), 7u);
  });
}

// A refusal whose reply never ends at the prompt leaves the console where the dialog cannot follow it:
// the dialog says so beside the converter's line and what the converter holds, and logs the console out
// before it closes the port, so that it is not left logged in behind a closed link.
TEST_F(ConfigDialogTest, ARefusalThatEndsAtNoPromptDisconnectsAfterALogout) {
  using Reply = serial::ScriptedBackend::Reply;
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"", "", "", 0, 0, 4});
    backend_.ClearRecords(kPort);
    backend_.ReplyToLines(kPort, {Reply("set network static=off\r\nConfiguration error: refused\r\n"),
                                  Reply("\r\n#> "), Reply("exit\r\n\r\nlogin: ")});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    const std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "error: refused");
    EXPECT_EQ(boxes[1], res::LoadString(res::IDS_CONNECTION_ERROR));
    EXPECT_EQ(boxes[2].rfind(res::LoadString(res::IDS_WRITE_INCOMPLETE, {""}).substr(0, 20), 0), 0u)
        << boxes[2];
    EXPECT_EQ(ReadState(d), DisconnectedState());
    EXPECT_FALSE(backend_.IsOpen(kPort));
    std::string written;
    for (const auto& call : backend_.WriteCalls(kPort)) {
      written += call.bytes;
    }
    EXPECT_EQ(written, std::string("set network static=off\n\0\rexit\0\r", 31))
        << "the refused line, then an empty line and one exit";
  });
}

TEST_F(ConfigDialogTest, TheFiveInformationQueries) {
  // Filled inside the nested dialog and checked after both dialogs have closed.
  std::vector<std::vector<std::string>> listed;
  int end = 0;
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    // Has to be registered before the device information button is clicked: that click runs the
    // modal dialog and returns only when it has ended.
    OnNextModal(res::IDD_DEVICE_INFO, [&](ui::Dialog& info) {
      // The console aligns its replies in columns with spaces: a proportional font would undo that.
      EXPECT_TRUE(info.GetDlgItem(res::IDC_INFO_REPLY_LIST).HasFixedPitchFont());
      // The order of these ids fixes the positions in listed: 1043 is entry 0, 1071 is entry 2 and
      // 1072 is entry 3. Adding or moving an id shifts the content checks at the end of the test.
      for (int id : {1043, 1070, 1071, 1072, 1075}) {
        Button(&info, id).Click();
        ui::ListBox list(&info, res::IDC_INFO_REPLY_LIST);
        std::vector<std::string> lines;
        for (int i = 0; i < list.GetCount(); ++i) {
          lines.push_back(list.GetText(i));
        }
        listed.push_back(lines);
        EXPECT_TRUE(info.GetDlgItem(id).IsEnabled()) << "the buttons come back after a query";
      }
      info.SendCommand(ui::IDCANCEL);  // "Zamknij okno"
    });
    Button(&d, res::IDC_USB_DEVICE_INFO).Click();
    // The information dialog is a member of the main one, so its result can still be read after
    // its window has closed.
    end = d.m_dlgInfo.GetError();
    EXPECT_EQ(ReadState(d), ConnectedState()) << "closing the information leaves the connection";
  });
  EXPECT_EQ(end, 0);
  ASSERT_EQ(listed.size(), 5u);
  for (const auto& lines : listed) {
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      // Also catches an empty line without reading out of bounds: index 0 of an empty std::string
      // is the terminating null character, which is not a space.
      EXPECT_EQ(line[0], ' ');
      EXPECT_EQ(line.find("#>"), std::string::npos) << "the prompt is never listed";
    }
  }
  // Looks for the text anywhere in a line, so the checks do not depend on how the console pads its
  // columns.
  auto has = [](const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(has(listed[0], "Digi Connect ME"));
  EXPECT_TRUE(has(listed[2], "10.10.0.10"));
  EXPECT_TRUE(has(listed[3], "days"));
  EXPECT_TRUE(Recorder().boxes().empty());
}

// A query that fails ends the information dialog and the connection; a reply that is cut off by its
// deadline or not there at all is not shown, and the message says that it was not confirmed.
TEST_F(ConfigDialogTest, AnErrorReplyEndsTheInformationAndTheConnection) {
  const std::string error_text = res::LoadString(res::IDS_CONNECTION_ERROR);
  const std::string unconfirmed =
      error_text + "\n\n" + res::LoadString(res::IDS_OUTCOME_NOT_CONFIRMED, {"display uptime"});
  struct Case {
    sim::ConsoleFaultKind fault;
    std::string message;
  };
  const Case cases[] = {
      {sim::ConsoleFaultKind::kError, error_text},
      {sim::ConsoleFaultKind::kNoPrompt, unconfirmed},
      {sim::ConsoleFaultKind::kSilence, unconfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    console_.reset();
    console_ = std::make_unique<SimulatedConsole>(backend_, kPort, ConsoleOptions());
    int error = 0;
    bool ended_itself = true;
    std::size_t listed = 0;
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      console().InjectFault({c.fault, "display uptime"});
      // The query fails: the dialog ends itself (the click's run returns only then). One that stays open
      // is ended after a bounded wait, so that the test fails instead of hanging.
      OnNextModal(res::IDD_DEVICE_INFO, [&](ui::Dialog& info) {
        Button(&info, 1072).Click();
        listed = static_cast<std::size_t>(ui::ListBox(&info, res::IDC_INFO_REPLY_LIST).GetCount());
        QWidget* window = ui::test_hooks::WindowWidget(info);
        ASSERT_NE(window, nullptr);
        QTimer::singleShot(std::chrono::seconds(10), window, [&info, &ended_itself] {
          ended_itself = false;
          info.EndDialog(ui::IDCANCEL);
        });
      });
      Button(&d, res::IDC_USB_DEVICE_INFO).Click();
      ASSERT_TRUE(ended_itself) << "the failed query did not end the information dialog";
      error = d.m_dlgInfo.GetError();
      // Disconnected with the configuration controls off; the file menu stays as it was.
      EXPECT_EQ(ReadState(d), DisconnectedState(true));
      EXPECT_FALSE(backend_.IsOpen(kPort));
    });
    EXPECT_EQ(error, 1);
    EXPECT_EQ(listed, 0u) << "nothing of the reply is listed";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
  }
}

TEST_F(ConfigDialogTest, TheInformationDialogsEndCodes) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    CInfo info(&d);
    info.SetLink(&d.m_link, {});
    info.m_nError = 1;  // as an earlier opening whose query failed left it
    // Closed by the user: Cancel, and no error.
    EXPECT_EQ(RunModal(info, [](ui::Dialog& i) { Button(&i, ui::IDCANCEL).Click(); }), ui::IDCANCEL);
    EXPECT_EQ(info.GetError(), 0);
    // Enter while no push button has the focus: OK.
    EXPECT_EQ(
        RunModal(info,
                 [](ui::Dialog& i) {
                   i.GetDlgItem(res::IDC_INFO_REPLY_LIST).SetFocus();
                   ASSERT_TRUE(WaitUntil([&] { return i.GetDlgItem(res::IDC_INFO_REPLY_LIST).HasFocus(); }));
                   QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                   QApplication::sendEvent(QApplication::focusWidget(), &enter);
                 }),
        ui::IDOK);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
}

TEST_F(ConfigDialogTest, SaveAndLoadTheConfigurationFile) {
  std::string path = Path("KT4_config.txt");
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"10.0.0.7", "255.255.0.0", "10.0.0.1", 1, 2, 5});
    // Acts as the name the user picks in the file dialog; with no answer set, the dialog counts as
    // cancelled.
    Recorder().save_answer = path;
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    // Each line ends with a bare carriage return and has two spaces after the colon. The file says
    // "Serial Bridge" while the list entry reads "Serial Brigde", so profiles cannot be matched by
    // comparing the file with the list texts.
    EXPECT_EQ(Contents(path),
              "ip:  10.0.0.7\rsubmask:  255.255.0.0\rgateway:  10.0.0.1\rdhcp:  Off\rspeed:  100 Mbit/s\r"
              "serial port profile:  Serial Bridge\r");

    // Wipes the group first, so that the values found after the load can only come from the file.
    Show(d, {"", "", "", 0, 0, 0});
    Recorder().open_answer = path;
    d.GetMenu().Choose(res::ID_FILE_LOAD);
    EXPECT_EQ(ReadShown(d), (Shown{"10.0.0.7", "255.255.0.0", "10.0.0.1", 1, 2, 5}));
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_PROFILE).GetText(), "Serial Brigde") << "the entry's own text";
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled()) << "a loaded Off enables the addresses";
  });
  std::vector<ui::FileDialogRequest> asked = Recorder().file_dialogs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].initial_name, "KT4_config.txt");
  EXPECT_EQ(asked[0].filter, "");
  EXPECT_TRUE(asked[0].confirm_overwrite);
  EXPECT_NE(asked[1].filter.find("*.txt"), std::string::npos);
  EXPECT_NE(asked[1].filter.find("(*)"), std::string::npos) << "all files too";
  EXPECT_TRUE(Recorder().boxes().empty());
}

// Both file dialogs start in the folder of the last file chosen in either, also in a later run of the
// dialog; a cancelled dialog leaves the folder as it was.
TEST_F(ConfigDialogTest, TheFileDialogsStartInTheFolderOfTheLastFile) {
  const std::string saved = Path("KT4_config.txt");
  std::vector<std::string> started;
  // Appends to started instead of reading the recorder once at the end, because ConnectQuietly in
  // the second run clears the requests of the first.
  auto note_started = [&] {
    for (const ui::FileDialogRequest& request : Recorder().file_dialogs()) {
      started.push_back(request.initial_name);
    }
  };
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Recorder().save_answer = saved;
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    ASSERT_TRUE(std::filesystem::exists(saved));
    note_started();
  });
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);                      // forgets the dialogs recorded so far
    d.GetMenu().Choose(res::ID_FILE_LOAD);  // cancelled
    Recorder().open_answer = "/" + std::string("tmp") + "/elsewhere.txt";
    d.GetMenu().Choose(res::ID_FILE_SAVE);  // cancelled
    d.GetMenu().Choose(res::ID_FILE_LOAD);  // a file that cannot be read: still a folder chosen
    // Takes the answer away again, so the last load is cancelled and only its starting folder
    // counts.
    Recorder().open_answer.reset();
    d.GetMenu().Choose(res::ID_FILE_LOAD);
  });
  note_started();
  // In order: the first save knows no folder and offers the bare name; the cancelled load and save
  // start in dir_; the next load starts there too but picks /tmp/elsewhere.txt, so the last one
  // starts in /tmp.
  EXPECT_EQ(started,
            (std::vector<std::string>{"KT4_config.txt", dir_, dir_ + "/KT4_config.txt", dir_, "/tmp"}));
}

TEST_F(ConfigDialogTest, ALoadedTextSelectsItsEntryOrShowsItWithNoneSelected) {
  struct Case {
    const char* name;
    std::string file;
    // Expected list positions after the load, -1 where the file's text matches no entry. The text
    // is still displayed then, which is why the shown texts are checked separately.
    int dhcp, speed, profile;
    std::string dhcp_text, profile_text;
    std::vector<std::string> written;  // the write that follows
  };
  // "PP Server" is the file's name for entry 9, shown as "PPP Server" and sent as ppp. In the
  // second case "off" fails because case counts, and "Serial Brigde" fails because it is the
  // list's spelling, not the file's.
  const Case cases[] = {
      {"entries",
       "ip:  10.0.0.7\rsubmask:  255.0.0.0\rgateway:  10.0.0.1\rdhcp:  Off\rspeed:  10 Mbit/s\r"
       "serial port profile:  PP Server\r",
       1,
       1,
       9,
       "Off",
       "PPP Server",
       {"set network ip=10.0.0.7", "set network submask=255.0.0.0", "set network gateway=10.0.0.1",
        "set network static=on", "set network dhcp=off", "set ethernet speed=10", "set profile profile=ppp"}},
      {"texts that match no entry",
       "ip:  10.0.0.7\rsubmask:  \rgateway:  \rdhcp:  off\rspeed:  fast\rserial port profile:  Serial "
       "Brigde\r",
       -1,
       -1,
       -1,
       "off",
       "Serial Brigde",
       // Nothing goes out until the user has chosen what the lists cannot show.
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("load.txt");
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the dialog opens it.
    std::ofstream(path, std::ios::binary) << c.file;
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      // Starts with entry 0 chosen in each list, so a result of -1 shows that the load really
      // cleared the selection.
      Show(d, {"1.1.1.1", "", "", 0, 0, 0});
      Recorder().open_answer = path;
      d.GetMenu().Choose(res::ID_FILE_LOAD);
      EXPECT_EQ(ComboBox(&d, res::IDC_USB_DHCP).GetCurSel(), c.dhcp);
      EXPECT_EQ(ComboBox(&d, res::IDC_USB_ETHERNET_SPEED).GetCurSel(), c.speed);
      EXPECT_EQ(ComboBox(&d, res::IDC_USB_PROFILE).GetCurSel(), c.profile);
      EXPECT_EQ(ComboBox(&d, res::IDC_USB_DHCP).GetText(), c.dhcp_text);
      EXPECT_EQ(ComboBox(&d, res::IDC_USB_PROFILE).GetText(), c.profile_text);
      Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
      EXPECT_EQ(SetLinesHeard(), c.written);
      Recorder().Reset();
    });
  }
}

TEST_F(ConfigDialogTest, ACommandHiddenInAnAddressLineNeverReachesTheConverter) {
  std::string path = Path("crafted.txt");
  std::ofstream(path, std::ios::binary)
      << "ip:  10.0.0.1\nboot action=r\rsubmask:  255.0.0.0\rgateway:  10.0.0.2\rdhcp:  Off\rspeed:  auto\r"
         "serial port profile:  Custom\r";
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Recorder().open_answer = path;
    d.GetMenu().Choose(res::ID_FILE_LOAD);
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).GetText(), "") << "no address is guessed from it";
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
  });
  // The first box comes from the load and quotes the value as found, line feed included. The
  // second comes from the write: the field was left empty, and with DHCP Off an address is
  // required.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "Konfiguracja odczytana z pliku jest niepełna lub błędna:\n"
                            "Adres IP: „10.0.0.1\nboot action=r” nie jest poprawnym adresem IP\n\n"
                            "Uzupełnij ją przed zapisem do konwertera.",
                            "Konfiguracja nie została wysłana do konwertera:\nAdres IP: pole jest puste"}));
  EXPECT_THAT(SetLinesHeard(), ::testing::IsEmpty());
  // Goes through the complete console record, since SetLinesHeard would drop a line that starts
  // with "boot".
  for (const std::string& line : ConsoleLines()) {
    EXPECT_EQ(line.find("boot"), std::string::npos) << line;
  }
  EXPECT_EQ(console().Reboots(), 0u);
}

// Nothing reaches the converter before the whole configuration has been checked: a refusal names each
// field and what is wrong with it, and sends nothing.
TEST_F(ConfigDialogTest, AConfigurationThatCannotBeWrittenIsNotSentAndSaysWhy) {
  struct Case {
    const char* name;
    Shown shown;
    std::string message;
  };
  const std::string head = "Konfiguracja nie została wysłana do konwertera:\n";
  // An empty gateway is accepted, but with DHCP Off the address and mask are required. In the last
  // case no DHCP value is chosen, so the empty address fields are not reported, only the three
  // lists.
  const Case cases[] = {
      {"no address with DHCP off", {"", "255.0.0.0", "", 1, 0, 4}, head + "Adres IP: pole jest puste"},
      {"a half-filled address",
       {"10.0.0.", "", "", 1, 0, 4},
       head + "Adres IP: „10.0.0.” nie jest poprawnym adresem IP\nMaska podsieci: pole jest puste"},
      {"nothing chosen",
       {"", "", "", -1, -1, -1},
       head + "DHCP: nie wybrano wartości\nPrędkość: nie wybrano wartości\n"
              "Profil portu szeregowego: nie wybrano wartości"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      Show(d, c.shown);
      // Show has passed the -1 through SelectByUser; this sets the empty selection directly as
      // well.
      if (c.shown.dhcp < 0) {
        ComboBox(&d, res::IDC_USB_DHCP).SetCurSel(-1);
      }
      Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
      EXPECT_THAT(SetLinesHeard(), ::testing::IsEmpty());
      EXPECT_EQ(ReadState(d), ConnectedState());
    });
    Recorder().Reset();
  }
}

// Addresses that cannot work are asked about, naming the field, the value and the rule; "Nie" (the
// default) sends nothing. With DHCP on the address fields are not checked at all.
TEST_F(ConfigDialogTest, UnusableAddressesAreSentOnlyWhenTheUserInsists) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"127.0.0.1", "255.255.255.0", "10.0.0.1", 1, 0, 4});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    ASSERT_EQ(Recorder().boxes().size(), 1u);
    // Taken as a copy, so it does not depend on the recorder's list, which is reset further down.
    const auto box = Recorder().boxes()[0];
    EXPECT_EQ(
        box.text,
        "Z tymi ustawieniami IP konwerter nie będzie osiągalny w sieci:\n"
        "Adres IP 127.0.0.1: adresy 127.0.0.0/8 to adresy pętli zwrotnej (wskazują na samo urządzenie)\n"
        "Bramka domyślna 10.0.0.1: brama leży poza podsiecią adresu IP\n"
        "Czy mimo to wysłać je do konwertera?");
    // Must be fatal, as the optional is dereferenced in the next two checks.
    ASSERT_TRUE(box.question.has_value());
    EXPECT_EQ(box.question->yes, "Tak");
    EXPECT_EQ(box.question->no, "Nie");
    EXPECT_THAT(SetLinesHeard(), ::testing::IsEmpty());

    Recorder().Reset();
    Recorder().question_answer = ui::IDYES;
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(SetLinesHeard().size(), 7u);
    // The question is asked again and recorded first, so the confirmation is the last box and not
    // the only one.
    EXPECT_EQ(BoxTexts().back(), res::LoadString(res::IDS_CONFIG_SAVED));

    // A converter without a lease shows 0.0.0.0: with DHCP on that blocks nothing.
    Recorder().Reset();
    console().ClearLines();
    Show(d, {"0.0.0.0", "0.0.0.0", "", 0, 1, 4});
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
    EXPECT_EQ(SetLinesHeard().size(), 4u);
  });
}

// A file that lacks values or holds wrong ones says so; what could be read is shown, and nothing goes
// out until the configuration is complete and valid.
TEST_F(ConfigDialogTest, AnIncompleteOrWrongFileSaysWhatIsMissingAndSendsNothing) {
  struct Case {
    const char* name;
    std::string file;
    Shown shown;
    std::string message;
  };
  const std::string head = "Konfiguracja odczytana z pliku jest niepełna lub błędna:\n";
  const std::string tail = "\n\nUzupełnij ją przed zapisem do konwertera.";
  const Case cases[] = {
      {"an empty file",
       "",
       {"", "", "", -1, -1, -1},
       head +
           "Adres IP: brak w pliku\nMaska podsieci: brak w pliku\nBramka domyślna: brak w pliku\n"
           "DHCP: brak w pliku\nPrędkość: brak w pliku\nProfil portu szeregowego: brak w pliku" +
           tail},
      {"clamped addresses are not",
       "ip:  256.1.1.1\rsubmask:  010.001.000.099\rgateway:  \rdhcp:  Off\rspeed:  auto\r"
       "serial port profile:  Custom\r",
       {"", "", "", 1, 0, 7},
       head +
           "Adres IP: „256.1.1.1” nie jest poprawnym adresem IP\n"
           "Maska podsieci: „010.001.000.099” nie jest poprawnym adresem IP" +
           tail},
      {"the profile line missing",
       "ip:  10.0.0.7\rsubmask:  255.0.0.0\rgateway:  \rdhcp:  Off\rspeed:  auto\r",
       {"10.0.0.7", "255.0.0.0", "", 1, 0, -1},
       head + "Profil portu szeregowego: brak w pliku" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("load.txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      Show(d, {"1.1.1.1", "255.0.0.0", "", 0, 0, 0});
      Recorder().open_answer = path;
      d.GetMenu().Choose(res::ID_FILE_LOAD);
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
      EXPECT_EQ(ReadShown(d), c.shown);
      Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
      // One box from the load and one from the write.
      EXPECT_EQ(BoxTexts().size(), 2u) << "the write says why it sends nothing";
      EXPECT_THAT(SetLinesHeard(), ::testing::IsEmpty());
    });
    Recorder().Reset();
  }
}

TEST_F(ConfigDialogTest, FilesThatCannotBeUsedShowTheFailureAndChangeNothing) {
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: the
  // load has to turn it down without hanging the dialog.
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = Path("big.txt");
  // 70 * 1024 is 71680 bytes, which the load must refuse for its size.
  std::ofstream(big, std::ios::binary) << std::string(70 * 1024, 'a');
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    const Shown marked{"1.2.3.4", "255.0.0.0", "1.2.3.1", 1, 1, 7};
    Show(d, marked);
    // The list works because all three elements are std::string; a bare literal among them would
    // stop the compiler from deducing its type.
    for (const std::string& path : {fifo, big, Path("missing.txt")}) {
      Recorder().open_answer = path;
      d.GetMenu().Choose(res::ID_FILE_LOAD);
    }
    Recorder().save_answer = Path("no/such/folder/KT4_config");
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    EXPECT_EQ(ReadShown(d), marked);
  });
  // The FIFO and the oversized file share code 1, a file that does not exist gives 2, and a save
  // into a folder that does not exist gives 3.
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{"Nie udało się otworzyć pliku: 1", "Nie udało się otworzyć pliku: 1",
                                      "Nie udało się otworzyć pliku: 2", "Nie udało się otworzyć pliku: 3"}));
}

// A file written in place (the folder takes no new file) on a disk that fills up part-way gets its old
// text back, and the message says so after the usual failure text.
TEST_F(ConfigDialogTest, ASaveThatFailsInPlaceSaysTheOldTextWasRestored) {
  // Static because the functions below are lambdas without captures, the only kind that converts
  // to a plain function pointer.
  static bool failed;
  // A static keeps its value when the test is repeated in the same process, so it is cleared on
  // each run.
  failed = false;
  static const usb::FileSystemCalls calls{
      [](const char* path, int flags, unsigned mode) -> int {
        // Refusing each exclusive create imitates a folder that takes no new file, which pushes
        // the save into writing over the existing one.
        if ((flags & O_EXCL) != 0) {
          errno = EACCES;
          return -1;
        }
        return ::open(path, flags, static_cast<mode_t>(mode));
      },
      [](int fd, void* bytes, std::size_t count, long offset) -> long {
        return ::pread(fd, bytes, count, offset);
      },
      [](int fd, const void* bytes, std::size_t count, long offset) -> long {
        // Only the first write past offset 0 fails; later ones go through, so the old text can be
        // put back. The flag is touched only when the offset is above 0.
        if (offset > 0 && !std::exchange(failed, true)) {
          errno = ENOSPC;
          return -1;
        }
        // Writes at offset 0 are cut to 8 bytes, forcing a second one at offset 8. The new text
        // gets 8 bytes in and then fails; the 17 bytes of the old text go back as 8 and then 9.
        return ::pwrite(fd, bytes, offset == 0 ? std::min<std::size_t>(count, 8) : count, offset);
      },
      [](int fd, long length) { return ::ftruncate(fd, length); },
      ::fsync,
      ::close,
      ::rename,
      ::access};
  const std::string path = Path("KT4_config.txt");
  const std::string old_text = "ip:  192.168.0.1\r";
  std::ofstream(path, std::ios::binary) << old_text;
  usb::SetFileSystemCallsForTests(&calls);
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Recorder().save_answer = path;
    d.GetMenu().Choose(res::ID_FILE_SAVE);
  });
  // Withdrawn straight after the dialog, because the setting is global and would otherwise reach
  // the tests that follow.
  usb::SetFileSystemCallsForTests(nullptr);
  // Proves that the disk-full branch was reached; without it an untouched file would pass the next
  // check too.
  EXPECT_TRUE(failed);
  EXPECT_EQ(Contents(path), old_text);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Nie udało się otworzyć pliku: 13\n"
                                                 "Poprzednia zawartość pliku została przywrócona."});
}

// A read that missed settings leaves their fields empty: saving them asks first, naming them, and "Nie"
// (the default) leaves the file there as it was, without even asking for a file.
TEST_F(ConfigDialogTest, SavingEmptyFieldsAsksFirstAndNoKeepsTheOldFile) {
  const std::string path = Path("KT4_config.txt");
  const std::string good =
      "ip:  10.0.0.7\rsubmask:  255.255.0.0\rgateway:  10.0.0.1\rdhcp:  Off\r"
      "speed:  100 Mbit/s\rserial port profile:  Serial Bridge\r";
  std::ofstream(path, std::ios::binary) << good;
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    console().InjectFault({sim::ConsoleFaultKind::kSilence, "show network"});
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    ASSERT_EQ(ReadShown(d).ip, "") << "the read missed the network settings";
    Recorder().Reset();
    Recorder().save_answer = path;
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    ASSERT_EQ(Recorder().boxes().size(), 1u);
    const RecordingServices::Box box = Recorder().boxes()[0];
    EXPECT_EQ(box.text, res::LoadString(res::IDS_SAVE_EMPTY_QUESTION,
                                        {"Adres IP\nMaska podsieci\nBramka domyślna\nDHCP"}));
    ASSERT_TRUE(box.question.has_value());
    EXPECT_EQ(box.question->no, "Nie");
    EXPECT_TRUE(Recorder().file_dialogs().empty()) << "no file asked for";
    EXPECT_EQ(Contents(path), good);

    Recorder().question_answer = ui::IDYES;
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    Recorder().question_answer = ui::IDNO;
    EXPECT_EQ(Contents(path).substr(0, 24), "ip:  \rsubmask:  \rgateway") << "Tak saves what the fields show";
  });
}

// The window's message numbers the cause and adds, on a line of its own, what became of a file written
// over in place.
TEST(FileFailureMessage, TheCauseAndWhatBecameOfTheOldText) {
  using usb::FileResult;
  using usb::OldContents;
  const std::pair<FileResult, const char*> cases[] = {
      {{usb::kCauseNotFound, ENOENT, OldContents::kKept}, "Nie udało się otworzyć pliku: 2"},
      {{usb::kCauseAccessDenied, EACCES, OldContents::kKept}, "Nie udało się otworzyć pliku: 5"},
      {{usb::kCauseOther, EFBIG, OldContents::kKept}, "Nie udało się otworzyć pliku: 1"},
      {{usb::kCauseDiskFull, ENOSPC, OldContents::kRestored},
       "Nie udało się otworzyć pliku: 13\nPoprzednia zawartość pliku została przywrócona."},
      {{usb::kCauseIoError, EIO, OldContents::kNotRestored},
       "Nie udało się otworzyć pliku: 10\nNie udało się przywrócić poprzedniej zawartości pliku."},
  };
  for (const auto& [result, message] : cases) {
    EXPECT_EQ(CWLan::FileFailureMessage(result), message);
  }
}

TEST_F(ConfigDialogTest, ANameWithoutAnExtensionAndNoProfileSelected) {
  std::string path = Path("konfiguracja");
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    ComboBox(&d, res::IDC_USB_PROFILE).SetCurSel(-1);
    Recorder().save_answer = path;
    Recorder().question_answer = ui::IDYES;  // saved all the same
    d.GetMenu().Choose(res::ID_FILE_SAVE);
    Recorder().question_answer = ui::IDNO;
  });
  std::string saved = Contents(path);
  EXPECT_FALSE(saved.empty()) << "saved under the name as typed";
  EXPECT_EQ(saved.substr(saved.size() - 23), "serial port profile:  \r");
}

// A restart that the console does not confirm is no restart: an "Error" reply, no reply at all or line
// noise each end with message 9 and the disconnected state (the file menu as it was), never in silence
// as a restart that went through does.
TEST_F(ConfigDialogTest, ARestartThatIsNotConfirmedEndsWithMessage9) {
  struct Case {
    const char* name;
    std::optional<sim::ConsoleFaultKind> fault;
    std::vector<std::string> boxes;
    unsigned reboots;  // what the simulated converter did
  };
  const Case cases[] = {
      {"restarting", std::nullopt, {}, 1},
      {"Error", sim::ConsoleFaultKind::kError, {res::LoadString(res::IDS_CONNECTION_ERROR)}, 0},
      // The converter took the line but its answer cannot be trusted: it may be restarting or not.
      {"silent", sim::ConsoleFaultKind::kSilence, {res::LoadString(res::IDS_CONNECTION_ERROR)}, 1},
      {"line noise", sim::ConsoleFaultKind::kBinary, {res::LoadString(res::IDS_CONNECTION_ERROR)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned reboots_before = console().Reboots();
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      if (c.fault) {
        console().InjectFault({*c.fault, "boot"});
      }
      Button(&d, ui::IDOK).Click();  // "Uruchom ponownie KT4"
      EXPECT_EQ(BoxTexts(), c.boxes);
      EXPECT_EQ(ReadState(d), DisconnectedState(true)) << "the file menu keeps its state";
      EXPECT_EQ(d.m_link.nLinkError, c.boxes.empty() ? 0 : 1);
      EXPECT_FALSE(backend_.IsOpen(kPort));
    });
    EXPECT_EQ(console().Reboots() - reboots_before, c.reboots);
    console().ClearFaults();
    console().SetLoggedIn(false);
    Recorder().Reset();
  }
}

// An information query whose write or read fails is no list: the information dialog ends itself, and
// the USB dialog drops the connection with message 9 and its cause.
TEST_F(ConfigDialogTest, AFailedWriteOrReadOfAQueryEndsTheInformationAndTheConnection) {
  const std::string message9 = res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" +
                               res::LoadString(res::IDS_CAUSE_GONE, {ErrorText(EIO)});
  struct Case {
    const char* name;
    std::function<void(serial::ScriptedBackend&)> fail;
    std::string message;
  };
  const Case cases[] = {
      // The third byte of "display uptime": the console may hold the half-typed line.
      {"write", [](serial::ScriptedBackend& b) { b.FailNth(kPort, Op::kWrite, 3, EIO); },
       message9 + "\n\n" + res::LoadString(res::IDS_HALF_TYPED_LINE)},
      {"read", [](serial::ScriptedBackend& b) { b.FailNth(kPort, Op::kRead, 1, EIO); }, message9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    usb::InfoOutcome outcome = usb::InfoOutcome::kListed;
    bool listed = true;
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      OnNextModal(res::IDD_DEVICE_INFO, [&](ui::Dialog& info) {
        c.fail(backend_);
        Button(&info, res::IDC_INFO_DISPLAY_UPTIME).Click();
        listed = ui::ListBox(&info, res::IDC_INFO_REPLY_LIST).GetCount() > 0;
        if (info.HasWindow()) {
          info.SendCommand(ui::IDCANCEL);
        }
      });
      Button(&d, res::IDC_USB_DEVICE_INFO).Click();
      error = d.m_dlgInfo.GetError();
      outcome = d.m_dlgInfo.GetOutcome();
      EXPECT_EQ(ReadState(d), DisconnectedState(true));
      EXPECT_FALSE(backend_.IsOpen(kPort));
    });
    EXPECT_EQ(error, 1);
    EXPECT_EQ(outcome, usb::InfoOutcome::kLinkFailure);
    EXPECT_FALSE(listed) << "nothing of a failed query is listed";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    Recorder().Reset();
    console().SetLoggedIn(false);
  }
}

// A read whose reply lacks a setting shows that setting's field empty, never the value it held before:
// a write would otherwise send the old address back as if the converter held it. The write that follows
// refuses the empty field, and no set line goes out.
TEST_F(ConfigDialogTest, ASettingMissingFromTheReplyIsNotLeftAsItWas) {
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    Show(d, {"1.2.3.4", "255.0.0.0", "1.2.3.1", 1, 1, 7});
    backend_.ReplyToLines(kPort, {"show network\r\n   submask : 255.255.255.0\r\n   gateway : 10.0.0.1\r\n"
                                  "   dhcp : off\r\n#> ",
                                  "show ethernet\r\n   Speed : 100 Mbit/s (set to 100)\r\n#> ",
                                  "show prof\r\n    1     tcp_sockets\r\n#> "});
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{res::LoadString(res::IDS_CONFIG_READ_INCOMPLETE, {"Adres IP"})});
    const Shown shown = ReadShown(d);
    EXPECT_EQ(shown.ip, "") << "not the address shown before the read";
    EXPECT_EQ(shown.mask, "255.255.255.0");
    EXPECT_EQ(shown.gateway, "10.0.0.1");
    EXPECT_EQ(shown.dhcp, 1) << "Off";
    EXPECT_EQ(ReadState(d), ConnectedState());

    Recorder().Reset();
    backend_.ClearRecords(kPort);
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{res::LoadString(
                  res::IDS_CONFIG_NOT_SENT, {res::LoadString(res::IDS_PROBLEM_EMPTY_FIELD, {"Adres IP"})})});
    EXPECT_EQ(backend_.Written(kPort).find("set "), std::string::npos) << backend_.Written(kPort);
  });
}

// A configuration loaded from a file sets the address fields' enabling by its DHCP line, as a choice in
// the list does: "On" disables them, "Off" enables them.
TEST_F(ConfigDialogTest, ALoadedDhcpLineEnablesOrDisablesTheAddresses) {
  struct Case {
    int before;  // the list's entry before the load
    const char* dhcp;
    bool enabled;
  };
  for (const Case& c : {Case{1, "On", false}, Case{0, "Off", true}}) {
    SCOPED_TRACE(c.dhcp);
    const std::string path = Path("dhcp.txt");
    std::ofstream(path, std::ios::binary)
        << "ip:  10.0.0.7\rsubmask:  255.255.0.0\rgateway:  10.0.0.1\rdhcp:  " << c.dhcp
        << "\rspeed:  100 Mbit/s\rserial port profile:  Serial Bridge\r";
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      Show(d, {"10.0.0.7", "255.255.0.0", "10.0.0.1", c.before, 2, 5});
      ASSERT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled(), !c.enabled);
      Recorder().open_answer = path;
      d.GetMenu().Choose(res::ID_FILE_LOAD);
      for (int id : {res::IDC_USB_IP_ADDRESS, res::IDC_USB_MASK, res::IDC_USB_GATEWAY}) {
        EXPECT_EQ(d.GetDlgItem(id).IsEnabled(), c.enabled) << id;
      }
    });
    EXPECT_TRUE(Recorder().boxes().empty());
  }
}

// The journal of changes: each test's own (ui_test.cpp gives it a state folder of its own).
std::string JournalPath() {
  return journal::DefaultPath().value_or("");
}
usb::ConfigSelection SelectionShown(const Shown& s) {
  return {s.ip, s.mask, s.gateway, s.dhcp, s.speed, s.profile};
}

// A write is in the journal before its first "set" line leaves, with what the converter held and what
// is sent, and its outcome follows. The file menu then loads what the write replaced into the fields,
// sending nothing, and the next write puts it back (itself recorded, with the first write's values as
// what it replaced).
TEST_F(ConfigDialogTest, AWriteIsJournalledFirstAndWhatItReplacedLoadsBackFromTheFileMenu) {
  const std::string path = JournalPath();
  std::optional<journal::History> at_first_set;
  std::string typed;  // by the writing thread, while the dialog waits for it
  console_->OnWritten([&](const Bytes& written) {
    typed += written;
    if (!at_first_set && typed.find("set ") != std::string::npos) {
      at_first_set = journal::ReadHistory(path);
    }
  });
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    const Shown read = ReadShown(d);
    d.GetMenu().Choose(res::ID_FILE_LOAD_BEFORE_WRITE);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_NO_WRITE_RECORDED, {kPort})});
    EXPECT_EQ(ReadShown(d), read);

    Recorder().Reset();
    const Shown written{"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3};
    ASSERT_NE(read, written);
    Show(d, written);
    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
    ASSERT_TRUE(at_first_set.has_value()) << "no set line";
    ASSERT_EQ(at_first_set->changes.size(), 1u);
    EXPECT_FALSE(at_first_set->changes[0].outcome.has_value()) << "the outcome comes after the write";
    const journal::Entry& entry = at_first_set->changes[0].entry;
    EXPECT_EQ(entry.program, journal::Program::kWindow);
    const auto& write = std::get<journal::UsbWrite>(entry.write);
    EXPECT_EQ(write.port, kPort);
    EXPECT_EQ(write.mac, std::nullopt);
    EXPECT_EQ(write.before, journal::UsbSettingsAsRead(SelectionShown(read)));
    EXPECT_EQ(write.after, journal::UsbSettingsAsWritten(SelectionShown(written)));
    journal::History history = journal::ReadHistory(path);
    ASSERT_EQ(history.changes.size(), 1u);
    journal::UsbResult all_written;
    all_written.settings.fill(journal::SettingResult::kWritten);
    EXPECT_EQ(history.changes[0].outcome, journal::Outcome(all_written));

    // Loaded as a file is, and nothing is sent until "Zapisz konfigurację".
    Show(d, {"", "", "", 0, 0, 0});
    console().ClearLines();
    Recorder().Reset();
    d.GetMenu().Choose(res::ID_FILE_LOAD_BEFORE_WRITE);
    EXPECT_TRUE(Recorder().boxes().empty());
    EXPECT_EQ(ReadShown(d), read);
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsEnabled(), read.dhcp != 0);
    EXPECT_TRUE(ConsoleLines().empty()) << ConsoleLines()[0];
    EXPECT_EQ(console().Settings().ip, sim::MakeIpv4(10, 1, 2, 3));

    Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_CONFIG_SAVED)});
    history = journal::ReadHistory(path);
    ASSERT_EQ(history.changes.size(), 2u);
    const auto& undo = std::get<journal::UsbWrite>(history.changes[0].entry.write);
    EXPECT_EQ(undo.before, journal::UsbSettingsAsRead(SelectionShown(written))) << "what the write confirmed";
    EXPECT_EQ(undo.after, journal::UsbSettingsAsWritten(SelectionShown(read)));
    Recorder().Reset();
    Button(&d, res::IDC_USB_READ_CONFIG).Click();
    EXPECT_EQ(ReadShown(d), read) << "the converter holds what it held before the first write";
  });
}

// A write whose entry cannot be written is sent only after a question naming the journal and why, and
// "Nie", the default, sends nothing; "Tak" sends it without a record. A write that recorded no `before`
// is not loaded by the file menu.
TEST_F(ConfigDialogTest, AnUnwritableJournalAsksFirstAndAnIncompleteBeforeIsNotLoaded) {
  const std::string path = JournalPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  std::filesystem::create_directories(folder.substr(0, folder.rfind('/')));
  std::ofstream(folder) << "not a folder";  // the journal's folder cannot be made
  for (int answer : {ui::IDNO, ui::IDYES}) {
    SCOPED_TRACE(answer == ui::IDYES ? "Tak" : "Nie");
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      Recorder().question_answer = answer;
      Show(d, {"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3});
      Button(&d, res::IDC_USB_WRITE_CONFIG).Click();
      std::vector<RecordingServices::Box> boxes = Recorder().boxes();
      ASSERT_FALSE(boxes.empty());
      ASSERT_TRUE(boxes[0].question.has_value());
      EXPECT_EQ(boxes[0].question->no, "Nie");
      EXPECT_NE(boxes[0].text.find(folder), std::string::npos) << boxes[0].text;
      EXPECT_NE(boxes[0].text.find(kt4::ErrorText(ENOTDIR)), std::string::npos) << boxes[0].text;
      EXPECT_EQ(SetLinesHeard().size(), answer == ui::IDYES ? 7u : 0u);
      EXPECT_EQ(ReadState(d), ConnectedState());
    });
  }
  std::filesystem::remove(folder);

  // kt4ctl's write through the same adapter, after a read that got no answer.
  std::vector<journal::Entry> entries{
      journal::UsbEntry(journal::Program::kKt4ctl, kPort, std::nullopt, std::nullopt,
                        journal::UsbSettingsAsWritten({"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3}))};
  ASSERT_FALSE(journal::Journal(path).BeginRun(entries).has_value());
  RunDialog([&](CWLan& d) {
    ConnectQuietly(d);
    const Shown shown = ReadShown(d);
    d.GetMenu().Choose(res::ID_FILE_LOAD_BEFORE_WRITE);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(
                              res::IDS_BEFORE_WRITE_UNKNOWN, {kPort, journal::FormatTime(entries[0].time)})});
    EXPECT_EQ(ReadShown(d), shown) << "nothing changes";
  });
}

// The file menu's load reads on past damaged lines of the journal (writes cut short by a crash or a
// full disk) and says so, naming the files and how many lines it skipped, after whatever else it
// tells; a journal it cannot read is named with why, also when no system call failed.
TEST_F(ConfigDialogTest, TheFileMenusLoadTellsOfDamagedLinesAndOfAJournalItCannotRead) {
  const std::string path = JournalPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  const Shown before{"10.5.6.7", "255.255.0.0", "10.5.0.1", 1, 1, 1};
  auto append = [](const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string box;
    bool loads;
  };
  const Case cases[] = {
      {"a write recorded between damaged lines",
       [&] {
         append(path + journal::kOlderSuffix, "{broken\n");
         std::vector<journal::Entry> entries{journal::UsbEntry(
             journal::Program::kKt4ctl, kPort, std::nullopt,
             journal::UsbSettingsAsRead(SelectionShown(before)),
             journal::UsbSettingsAsWritten({"10.1.2.3", "255.255.255.0", "10.1.2.1", 1, 2, 3}))};
         ASSERT_FALSE(journal::Journal(path).BeginRun(entries).has_value());
         append(path, "garbage\n{\"id\":\"cut");
       },
       res::LoadString(res::IDS_JOURNAL_LINES_SKIPPED, {path + journal::kOlderSuffix + ", " + path, "3"}),
       true},
      {"no write, a damaged line", [&] { append(path, "garbage\n"); },
       res::LoadString(res::IDS_NO_WRITE_RECORDED, {kPort}) + "\n\n" +
           res::LoadString(res::IDS_JOURNAL_LINES_SKIPPED, {path, "1"}),
       false},
      {"the journal is a folder", [&] { std::filesystem::create_directories(path); },
       res::LoadString(res::IDS_JOURNAL_UNREADABLE, {path, res::LoadString(res::IDS_JOURNAL_NOT_A_FILE)}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(folder);
    c.prepare();
    RunDialog([&](CWLan& d) {
      ConnectQuietly(d);
      const Shown read = ReadShown(d);
      ASSERT_NE(read, before);
      d.GetMenu().Choose(res::ID_FILE_LOAD_BEFORE_WRITE);
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
      EXPECT_EQ(ReadShown(d), c.loads ? before : read);
      EXPECT_TRUE(ConsoleLines().empty()) << "nothing is sent";
    });
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace kt4::tests
