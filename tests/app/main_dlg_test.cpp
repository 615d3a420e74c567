// The main window offscreen against simulated converters on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "addp/addp.h"
#include "app/main_dlg.h"
#include "platform/base/messages.h"
#include "platform/net/udp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "res/resource.h"
#include "res/strings.h"
#include "sim/discovery_responder.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/simulated_network.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
namespace sim = kt4::sim;
using kt4::tests::Recorder;
using kt4::tests::RunModal;
using kt4::tests::WaitUntil;
using kt4::ui::Dialog;
using kt4::ui::ListView;

// `model` is what the converter reports as its device name. The window shows "Digi Connect ME" as
// "Konwerter KT4" and other models as they are, so the choice of model decides what column 3
// holds. `ip` must be text that ParseIpv4 accepts.
sim::Converter MakeConverter(sim::Mac mac, const char* ip, const char* name, const char* model) {
  sim::Converter c;
  c.mac = mac;
  c.ip = *sim::ParseIpv4(ip);
  c.network_name = name;
  c.device_name = model;
  return c;
}

// All four cells from left to right, so one comparison covers the whole row.
std::vector<std::string> Row(Dialog& d, int row) {
  ListView list(&d, res::IDC_CONVERTER_LIST);
  std::vector<std::string> texts;
  for (int column = 0; column < 4; ++column) {
    texts.push_back(list.GetItemText(row, column));
  }
  return texts;
}

// A row's item data is the address of its discovery record. A placeholder has 0 there, which comes
// back as a null pointer, so wait for a converter row before reading through it. The record is not
// the caller's to free.
const AddpDevice* RecordOf(Dialog& d, int row) {
  return reinterpret_cast<const AddpDevice*>(ListView(&d, res::IDC_CONVERTER_LIST).GetItemData(row));
}

// In the order the boxes were shown. Reads the shared recorder; a test that installs services of
// its own has to look at theirs.
std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const auto& box : Recorder().boxes()) {
    texts.push_back(box.text);
  }
  return texts;
}

class MainDialog : public ::testing::Test {
 protected:
  // Loaded when the fixture is built, before a test's body runs. A test that changes the locale in
  // its body therefore still has these in the earlier language and compares with literal texts
  // instead.
  const std::string kSearching = res::LoadString(res::IDS_SEARCHING);
  const std::string kNoSelection = res::LoadString(res::IDS_NO_CONVERTER_SELECTED);
};

TEST_F(MainDialog, ListsConvertersInReplyOrderWithTheProgramsNameAndKeepsTheRecords) {
  auto responder = kt4::tests::StartSimulator({
      MakeConverter({0x00, 0x40, 0x9D, 0x0A, 0x0B, 0x0C}, "10.0.0.5", "hala-1", "Digi Connect ME"),
      MakeConverter({0x00, 0x40, 0x9D, 0x0A, 0x0B, 0x0D}, "10.0.0.6", "hala-2", "Digi Connect ME2"),
  });
  // Replies come a little later, so that the searching row can be seen first.
  responder->SetReplyDelay(std::chrono::milliseconds(300));
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    EXPECT_EQ(list.GetColumnTitle(0), "Adres IP");
    EXPECT_EQ(list.GetColumnTitle(3), "Konwerter");
    EXPECT_EQ(list.GetColumnWidth(1), 110);
    ASSERT_EQ(list.GetItemCount(), 1);
    // The placeholder uses the first column and leaves the others empty.
    EXPECT_EQ(Row(d, 0), (std::vector<std::string>{kSearching, "", "", ""}));
    // Zero is how a row says that it stands for no converter; the waits in these tests rely on it.
    EXPECT_EQ(list.GetItemData(0), 0u);

    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 2 && list.GetItemText(0, 0) != kSearching; }));
    // The exact model "Digi Connect ME" gets the program's name. "Digi Connect ME2" in the next
    // row begins with the same text and is still shown as received.
    EXPECT_EQ(Row(d, 0),
              (std::vector<std::string>{"10.0.0.5", "00:40:9d:0a:0b:0c", "hala-1", "Konwerter KT4"}));
    EXPECT_EQ(Row(d, 1),
              (std::vector<std::string>{"10.0.0.6", "00:40:9d:0a:0b:0d", "hala-2", "Digi Connect ME2"}));
    EXPECT_STREQ(RecordOf(d, 0)->device_name, "Digi Connect ME")
        << "the row's record keeps what was received";
    // Nobody selected anything: the first converter is selected and focused on arrival, so the
    // buttons have a target from the start.
    EXPECT_TRUE(list.IsItemSelected(0));
    EXPECT_TRUE(list.IsItemFocused(0));

    // A notification leaves the user's choice selected (also one that finds no records left).
    list.SetItemState(1, true, true);
    // Posted, not sent, so the message waits in the queue until Pump lets the window handle it. No
    // search brings new records at this point, so the list must come through unchanged.
    d.PostMessage(WM_ADDP_DONE, 0, 0);
    kt4::tests::Pump(std::chrono::milliseconds(50));
    EXPECT_TRUE(list.IsItemSelected(1));
    EXPECT_FALSE(list.IsItemSelected(0));
    EXPECT_EQ(list.GetItemCount(), 2);
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  EXPECT_TRUE(Recorder().boxes().empty());
}

TEST_F(MainDialog, ButtonsNeedAConverterRow) {
  auto responder = kt4::tests::StartSimulator({});
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    // No converter answers: the searching row stays, and even selected it is no converter.
    kt4::tests::Pump(std::chrono::milliseconds(500));
    ASSERT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(list.GetItemText(0, 0), kSearching);
    // First with nothing selected, then with the placeholder selected: both have to be refused
    // alike.
    for (bool selected : {false, true}) {
      list.SetItemState(0, selected, selected);
      for (int button : {res::IDC_OPEN_WEB_PAGE, res::IDC_IP_SETTINGS, res::IDC_RESTART_CONVERTER,
                         res::IDC_CONVERTER_INFO}) {
        kt4::ui::Button(&d, button).Click();
      }
    }
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // Two rounds of four buttons make eight identical messages, and nothing else was reported.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>(8, kNoSelection));
  EXPECT_TRUE(Recorder().urls().empty());
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

TEST_F(MainDialog, WebPageAddressComesFromTheRecord) {
  auto responder =
      kt4::tests::StartSimulator({MakeConverter({0, 0x40, 0x9d, 1, 2, 3}, "192.168.1.10", "a", "x")});
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));
    // Changes the cell's text but not the record, so the address opened tells which of the two the
    // command reads.
    list.SetItemText(0, 0, "10.9.9.9");
    kt4::ui::Button(&d, res::IDC_OPEN_WEB_PAGE).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  EXPECT_EQ(Recorder().urls(), std::vector<std::string>{"http://192.168.1.10"});
}

// The desktop's services as the recorder has them, but no browser can be started.
class NoBrowser : public kt4::tests::RecordingServices {
 public:
  // Calls the base first so that the address is still recorded, then reports failure whatever the
  // address is.
  bool OpenUrl(const std::string& url) override {
    RecordingServices::OpenUrl(url);
    return false;
  }
};

TEST_F(MainDialog, ABrowserThatCannotBeStartedIsReported) {
  auto responder =
      kt4::tests::StartSimulator({MakeConverter({0, 0x40, 0x9d, 1, 2, 3}, "192.168.1.10", "a", "x")});
  NoBrowser services;
  // Installed before the window is made, so that all it asks of the desktop goes through this
  // object.
  kt4::ui::SetServices(&services);
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));
    kt4::ui::Button(&d, res::IDC_OPEN_WEB_PAGE).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // `services` is a local object, so the shared recorder has to be back in place before the test
  // returns and later tests ask for it.
  kt4::ui::SetServices(&Recorder());
  // One attempt, with no second try after the failure; both the address and the message are in
  // this object and not in Recorder().
  EXPECT_EQ(services.urls(), std::vector<std::string>{"http://192.168.1.10"});
  ASSERT_EQ(services.boxes().size(), 1u);
  EXPECT_EQ(services.boxes()[0].text,
            "Nie udało się uruchomić przeglądarki internetowej, aby otworzyć stronę http://192.168.1.10.");
  EXPECT_EQ(services.boxes()[0].caption, "KT4Config");
}

TEST_F(MainDialog, RefreshListsAnewAndInformationOpensForTheSelectedRow) {
  auto responder = kt4::tests::StartSimulator(
      {MakeConverter({0, 0x40, 0x9d, 1, 2, 3}, "10.0.0.1", "a", "Digi Connect ME")});
  CMainDlg dialog;
  std::string details;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));

    sim::Converter second = MakeConverter({0, 0x40, 0x9d, 1, 2, 4}, "10.0.0.2", "b", "Digi Connect ME");
    ASSERT_TRUE(responder->AddConverter(second));
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    // Checked without waiting: the click itself clears the list and puts the searching row there
    // before any reply can be handled.
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(list.GetItemText(0, 0), kSearching) << "the old rows go at once";
    // The item data is checked on the second row, so both records are in place before it is
    // selected.
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 2 && list.GetItemData(1) != 0; }));

    list.SetItemState(1, true, true);
    // Queued before the click, because the click runs the dialog to its end and returns only
    // afterwards.
    kt4::tests::OnNextModal(res::IDD_CONVERTER_INFO, [&](Dialog& info) {
      details = info.GetDlgItem(res::IDC_CONVERTER_DETAILS).GetText();
      info.EndDialog(kt4::ui::IDOK);
    });
    kt4::ui::Button(&d, res::IDC_CONVERTER_INFO).Click();
    // The information dialog wrote the program's name into the row's record, which keeps it.
    EXPECT_STREQ(RecordOf(d, 1)->device_name, "Konwerter KT4");
    // The row that was not opened keeps the name its converter sent, so the change is made to one
    // record and not to the whole list.
    EXPECT_STREQ(RecordOf(d, 0)->device_name, "Digi Connect ME");
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // rfind with position 0 can match only at the start, so this tests how the details begin. The
  // comparison stops before the address itself.
  EXPECT_EQ(details.rfind("Nazwa: Konwerter KT4\nAdres MAC: 00:40:9d:01:02:04\nAdres IP: ", 0), 0u)
      << details;
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

// What a technician does with one converter: a static address (first with a wrong password), a refresh
// that shows it, DHCP, and a restart followed until the converter answers again.
TEST_F(MainDialog, ConfigureAndRestartTheSelectedConverter) {
  sim::Converter converter = MakeConverter({0, 0x40, 0x9d, 7, 7, 7}, "10.0.0.1", "hala", "Digi Connect ME");
  converter.password = "tajne";
  converter.gateway = *sim::ParseIpv4("10.0.0.254");  // in its subnet: the new address needs no question
  auto responder = kt4::tests::StartSimulator({converter});
  CMainDlg dialog;
  std::string restart_status;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));

    kt4::tests::OnNextModal(res::IDD_IP_SETTINGS, [&](Dialog& ip) {
      kt4::ui::Button(&ip, res::IDC_IP_MODE_STATIC).Click();
      kt4::ui::IpAddressControl(&ip, res::IDC_IP_ADDRESS).SetAddress({10, 0, 0, 99});
      // A wrong password, to go through the refusal first. The new address stays in its field, so
      // the second attempt needs nothing but the right password.
      ip.GetDlgItem(res::IDC_IP_PASSWORD).SetText("zle");
      kt4::ui::Button(&ip, kt4::ui::IDOK).Click();
      // The converter is asked and the request sent on a worker; "Zastosuj" comes back with the reply.
      ASSERT_TRUE(WaitUntil([&] { return ip.GetDlgItem(kt4::ui::IDOK).IsEnabled(); }));
      EXPECT_TRUE(ip.HasWindow()) << "refused: the dialog waits for another password";
      ip.GetDlgItem(res::IDC_IP_PASSWORD).SetText("tajne");
      kt4::ui::Button(&ip, kt4::ui::IDOK).Click();
      // The script does not end the dialog: an accepted change closes it, and the click that
      // opened it then returns.
      ASSERT_TRUE(WaitUntil([&] { return ip.GetDlgItem(kt4::ui::IDOK).IsEnabled(); }));
    });
    kt4::ui::Button(&d, res::IDC_IP_SETTINGS).Click();
    // The record and its row still describe the last search, although the converter already has
    // the new address.
    EXPECT_EQ(list.GetItemText(0, 0), "10.0.0.1") << "the list changes only with the next search";
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    // The new address can come only from a fresh reply, which shows that the converter took the
    // setting.
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemText(0, 0) == "10.0.0.99"; }));

    kt4::tests::OnNextModal(res::IDD_IP_SETTINGS, [&](Dialog& ip) {
      kt4::ui::Button(&ip, res::IDC_IP_MODE_DHCP).Click();
      ip.GetDlgItem(res::IDC_IP_PASSWORD).SetText("tajne");
      kt4::ui::Button(&ip, kt4::ui::IDOK).Click();
      ASSERT_TRUE(WaitUntil([&] { return ip.GetDlgItem(kt4::ui::IDOK).IsEnabled(); }));
    });
    kt4::ui::Button(&d, res::IDC_IP_SETTINGS).Click();
    // Looks at the simulated converter's own state rather than at what the window shows.
    EXPECT_TRUE(responder->FindConverter(converter.mac)->dhcp);

    kt4::tests::OnNextModal(res::IDD_RESTART, [&](Dialog& restart) {
      restart.GetDlgItem(res::IDC_RESTART_PASSWORD).SetText("tajne");
      kt4::ui::Button(&restart, res::IDC_RESTART).Click();
      // The converter is followed on a worker; "Restart" comes back when it answers again.
      EXPECT_TRUE(WaitUntil([&] { return restart.GetDlgItem(res::IDC_RESTART).IsEnabled(); }));
      restart_status = restart.GetDlgItem(res::IDC_RESTART_STATUS).GetText();
      // In this dialog IDOK closes it, while the restart has its own button.
      kt4::ui::Button(&restart, kt4::ui::IDOK).Click();
    });
    kt4::ui::Button(&d, res::IDC_RESTART_CONVERTER).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  EXPECT_EQ(restart_status, "Status: Gotowy");
  // Exactly one box in the whole run: the refused first password. The later steps that succeed
  // report nothing.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Wystąpił błąd przy ustawianiu konwertera.\nNumer błędu: 1\n"
                                                 "Treść błędu: Brak autoryzacji\n"});
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

TEST_F(MainDialog, WithoutADiscoveryClientEverySearchReportsAnInternalError) {
  auto responder =
      kt4::tests::StartSimulator({MakeConverter({0, 0x40, 0x9d, 1, 2, 3}, "10.0.0.1", "a", "x")});
  // The window gets its discovery context from the function given here, so a null one stands for a
  // client that could not be made.
  CMainDlg dialog([](std::uint32_t) -> AddpContext* { return nullptr; });
  bool usb_opened = false;
  RunModal(dialog, [&](Dialog& d) {
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    // A search asked for by message instead of by button; it is posted, so the Pump below is what
    // lets it run.
    d.PostMessage(WM_ADDP_SEARCH, 0, 0);
    kt4::tests::Pump(std::chrono::milliseconds(300));
    // Not even the searching placeholder, since no search is under way.
    EXPECT_EQ(ListView(&d, res::IDC_CONVERTER_LIST).GetItemCount(), 0);
    kt4::ui::Button(&d, res::IDC_CONVERTER_INFO).Click();
    // The USB road needs no discovery client.
    kt4::tests::OnNextModal(res::IDD_USB_CONFIG, [&](Dialog& usb) {
      usb_opened = true;
      usb.SendCommand(kt4::ui::IDCANCEL);
    });
    kt4::ui::Button(&d, res::IDC_USB_CONFIG).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  const std::string internal = res::LoadString(res::IDS_INTERNAL_ERROR);
  // Three searches fail: the one at opening, the refresh and the posted one. The fourth box is the
  // information button finding no row. Opening the USB dialog adds none.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{internal, internal, internal, kNoSelection}));
  EXPECT_EQ(responder->RequestCount(), 0u);
  EXPECT_TRUE(usb_opened);
}

// The context the main window made last, so that a test can see what became of it.
AddpContext* made_context = nullptr;
// Stands in for the window's usual way of making a context: passes the call on and keeps the
// pointer. Each new window overwrites it, so it has to be checked before the next one is made.
AddpContext* RememberingInit(std::uint32_t magic) {
  made_context = AddpInit(magic);
  return made_context;
}

TEST_F(MainDialog, ClosingWhileASearchRunsStopsItFirst) {
  auto responder = kt4::tests::StartSimulator(sim::GenerateConverters(20));
  // The pauses are 0, 3, 6, 9 and 12 ms. A mistake in the order of shutting down may show at just
  // one of these moments, so one round would prove little.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    CMainDlg dialog(RememberingInit);
    kt4::WindowHandle handle = 0;
    RunModal(dialog, [&](Dialog& d) {
      // Kept because the window is gone after the run and could no longer be asked for its handle.
      handle = d.GetSafeHwnd();
      EXPECT_GE(AddpGetDeviceCount(made_context), 0) << "a live context while the window is open";
      // Close at different moments: before, during and after the replies.
      kt4::tests::Pump(std::chrono::milliseconds(round * 3));
      // Closes by the command the close button gives instead of calling EndDialog, so the window's
      // own way out is what runs.
      d.SendCommand(kt4::ui::IDCANCEL);
    });
    EXPECT_FALSE(kt4::IsWindow(handle));
    // The context is gone (its worker stopped first, or freeing it would not have returned).
    EXPECT_EQ(AddpGetDeviceCount(made_context), -1);
    EXPECT_EQ(AddpGetLastError(made_context), -1);
  }
  // Later replies or notifications find nothing to reach.
  kt4::tests::Pump(std::chrono::milliseconds(300));
}

// A file-size limit makes a save fail with EFBIG; it must not end the program with SIGXFSZ. /bin/echo,
// which leaves the signal alone, shows that the limit holds here.
TEST(StartUp, AFileSizeLimitIsAFailedWriteNotAKilledProgram) {
  // Skipped rather than passed, so the result does not suggest that the limit was tried.
  if (kt4::tests::kRuntimeWritesBeforeMain) {
    GTEST_SKIP() << "the thread sanitizer's runtime writes a file before main(), which the limit forbids";
  }
  char folder[] = "/tmp/kt4config-fsize-XXXXXX";
  // mkdtemp writes the name it made over the X's, so `folder` has to be a writable array and not a
  // pointer to a literal.
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string output = std::string(folder) + "/out";
  int echo = kt4::tests::RunVersionUnderFileSizeLimit("/bin/echo", output);
  // The control run. If echo were not killed, the limit would not be working and the program's run
  // below would prove nothing. WTERMSIG has a meaning only after WIFSIGNALED is true.
  EXPECT_TRUE(WIFSIGNALED(echo) && WTERMSIG(echo) == SIGXFSZ) << echo;
  int status = kt4::tests::RunVersionUnderFileSizeLimit(KT4CONFIG_PATH, output);
  // Any ordinary exit will do, even one that reports the failed write. 127 is left out because it
  // is the customary status for a program that could not be started.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : std::to_string(status));
  ::unlink(output.c_str());
  ::rmdir(folder);
}

// What this process writes to standard error while it lives (file descriptor 2, where the window's
// notes go), read back as text.
class CapturedStderr {
 public:
  // Redirects the descriptor and not the stream, so output from any thread or library in this
  // process is caught. The flush comes first, so that text written earlier still goes to the real
  // standard error. The old descriptor is kept in `saved_` for the destructor.
  CapturedStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    // Checked from left to right: descriptor 2 is replaced only once there is a file to point it
    // at and a copy to go back to. ASSERT cannot be used in a constructor, hence ADD_FAILURE.
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), 2) < 0) {
      ADD_FAILURE() << "standard error cannot be captured";
    }
  }
  // Flushes while descriptor 2 still leads to the file, so that buffered text does not reach the
  // real standard error afterwards. Only then is the saved descriptor put back; closing the
  // temporary file also deletes it.
  ~CapturedStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  // A copy would restore and close the same descriptor and file a second time.
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Can be called again and again while output goes on, as a wait does; each call reads from the
  // beginning.
  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset and leaves the file's position alone. Descriptor 2 shares that
      // position, so an ordinary seek and read would move the place where the next note is
      // written.
      ssize_t count = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      // Zero is the end of what has been written so far; an error ends the reading in the same
      // way, with the text collected up to then.
      if (count <= 0) {
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(count));
      at += count;
    }
  }

 private:
  std::FILE* file_ = nullptr;
  // -1 means there is nothing to restore.
  int saved_ = -1;
};

// Every interface the discovery client opens a socket on; all but 127.0.0.1 are refused, so that a
// wrong reading of the pinned list shows here and still sends nothing elsewhere.
std::mutex opened_mutex;
std::vector<std::string> opened;
// Called with the local address before a socket is opened; the result says whether it may be. The
// address is noted first, so a refused one shows in `opened` as well. The lock is there because
// searches do not run on the test's thread.
bool RecordSocket(kt4::net::Ipv4 local) {
  std::lock_guard lock(opened_mutex);
  opened.push_back(kt4::net::FormatIpv4(local));
  return opened.back() == "127.0.0.1";
}

TEST_F(MainDialog, APinnedInterfaceListIsCheckedAndNeverLeadsElsewhere) {
  auto responder =
      kt4::tests::StartSimulator({MakeConverter({0, 0x40, 0x9d, 1, 2, 3}, "10.0.0.1", "hala", "x")});
  struct Case {
    const char* value;
    // In the order they are written: the test waits for the last one, and by then the earlier ones
    // have to be out too.
    std::vector<std::string> notes;  // lines on standard error
    bool lists;                      // searched on 127.0.0.1 and listed the converter
  };
  // In the window's language.
  const Case cases[] = {
      {"127.0.0.1 0",
       {"KT4Config: KT4_ADDP_INTERFACES: \"127.0.0.1 0\" nie jest jednym adresem IPv4; pominięto",
        "KT4Config: KT4_ADDP_INTERFACES=\"127.0.0.1 0\" nie wskazuje żadnego użytecznego adresu IPv4: nic "
        "nie "
        "jest wyszukiwane"},
       false},
      {"",
       {"KT4Config: KT4_ADDP_INTERFACES: ustawiona, ale nie wskazuje żadnego adresu: nic nie jest "
        "wyszukiwane"},
       false},
      {"192.0.2.1",
       {"KT4Config: KT4_ADDP_INTERFACES: 192.0.2.1: Nie można przypisać żądanego adresu; pominięto",
        "KT4Config: KT4_ADDP_INTERFACES=\"192.0.2.1\" nie wskazuje żadnego użytecznego adresu IPv4: nic nie "
        "jest wyszukiwane"},
       false},
      {"eth0 , 127.0.0.1",
       {"KT4Config: KT4_ADDP_INTERFACES: \"eth0\" nie jest jednym adresem IPv4; pominięto"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KT4_ADDP_INTERFACES=") + c.value);
    ::setenv("KT4_ADDP_INTERFACES", c.value, 1);
    // Emptied between windows, when no search is running that could add to it.
    opened.clear();
    // In place before the window is made, since its first search starts on opening.
    kt4::net::SetSocketGuard(RecordSocket);
    std::string text;
    {
      // Made before the window and destroyed after it, so notes from its opening to its closing
      // are caught.
      CapturedStderr captured;
      CMainDlg dialog;
      RunModal(dialog, [&](Dialog& d) {
        ListView list(&d, res::IDC_CONVERTER_LIST);
        // Notes come from a search running beside the window, so they are waited for, not read
        // once.
        EXPECT_TRUE(WaitUntil([&] { return captured.Text().find(c.notes.back()) != std::string::npos; }));
        if (c.lists) {
          EXPECT_TRUE(WaitUntil([&] { return list.GetItemData(0) != 0; }));
        } else {
          // With no interface to search on, the searching row stays and no converter replaces it.
          EXPECT_EQ(Row(d, 0), (std::vector<std::string>{kSearching, "", "", ""}));
        }
        d.EndDialog(kt4::ui::IDCANCEL);
      });
      // The window is gone and its search stopped: whatever the search would open, it has.
      text = captured.Text();
    }
    // Guard and variable are put back before the checks, so the next case and later tests start
    // from the usual setting.
    kt4::net::SetSocketGuard(nullptr);
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
    for (const std::string& note : c.notes) {
      // With the newline added, the note has to end where its line ends, so a longer message does
      // not pass for it.
      EXPECT_NE(text.find(note + "\n"), std::string::npos) << note << "\n" << text;
    }
    EXPECT_EQ(opened, std::vector<std::string>(c.lists ? 1 : 0, "127.0.0.1")) << "no socket elsewhere";
    EXPECT_EQ(responder->RequestCount(), c.lists ? 1u : 0u);
    // The simulator serves all the cases, so its count has to start from zero for the next one.
    responder->ClearRequests();
  }
  EXPECT_TRUE(Recorder().boxes().empty());
}

}  // namespace

namespace {

// Runs a test under another locale and puts the test environment's back afterwards.
class LocaleScope {
 public:
  // The texts are read again after the variable is set; in the other order they would stay in the
  // old language. Windows have to be made after this object.
  explicit LocaleScope(const char* lang) {
    ::setenv("LANG", lang, 1);
    kt4::ReloadMessages();
  }
  // Sets "C" outright rather than the value found at construction, so one scope inside another
  // would not get the outer language back.
  ~LocaleScope() {
    ::setenv("LANG", "C", 1);
    kt4::ReloadMessages();
  }
};

TEST_F(MainDialog, UnderAnEnglishLocaleTheWindowAndItsMessagesAreEnglish) {
  // Only C.UTF-8 needs to be generated: the variable alone chooses the language.
  LocaleScope english("en_US.UTF-8");
  // No converters, so the searching row stays for the check below and the button has to answer
  // with a message.
  auto responder = kt4::tests::StartSimulator({});
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    EXPECT_EQ(kt4::ui::Control(&d, res::IDC_COMMANDS_LABEL).GetText(), "Commands:");
    EXPECT_EQ(kt4::ui::Control(&d, res::IDC_REFRESH_LIST).GetText(), "Refresh &list");
    ListView list(&d, res::IDC_CONVERTER_LIST);
    EXPECT_EQ(list.GetColumnTitle(0), "IP address");
    EXPECT_EQ(list.GetColumnTitle(3), "Converter");
    // A literal, because kSearching was loaded before the locale changed.
    EXPECT_EQ(list.GetItemText(0, 0), "Searching...");
    kt4::ui::Button(&d, res::IDC_IP_SETTINGS).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text, "No KT4 converter is selected in the list!");
  // The program's name is the same in both languages.
  EXPECT_EQ(Recorder().boxes()[0].caption, "KT4Config");
}

TEST_F(MainDialog, UnderAPolishLocaleTheTextsAreTheProgramsOwn) {
  // Declared first in the test, so it outlives the window and the language does not change while
  // one is open.
  LocaleScope polish("pl_PL.UTF-8");
  auto responder = kt4::tests::StartSimulator({});
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    EXPECT_EQ(kt4::ui::Control(&d, res::IDC_COMMANDS_LABEL).GetText(), "Polecenia:");
    EXPECT_EQ(ListView(&d, res::IDC_CONVERTER_LIST).GetColumnTitle(0), "Adres IP");
    kt4::ui::Button(&d, res::IDC_IP_SETTINGS).Click();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // Shows that message boxes follow the locale as well as the labels and column titles.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Nie zaznaczono żadnego konwertera KT4 na liście !"});
}

}  // namespace
