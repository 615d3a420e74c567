// The USB dialog: its states, the device list and port settings, connecting, the restart, closing, and the
// progress panel that owns the dialog while a worker runs.
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <csignal>
#include <utility>

#include "platform/base/messages.h"
#include "platform/base/stop_signals.h"
#include "platform/ui/application.h"
#include "platform/ui/test_hooks.h"
#include "tests/support/console_answer.h"
#include "tests/support/gate.h"
#include "tests/usbdlg/usb_config_dialog_fixture.h"

namespace kt4::tests {
namespace {

using ui::Button;
using ui::ComboBox;

// A worker ends the progress panel as soon as its exchange is done, and a panel ended before it was on
// screen never shows: a test that looks at a running panel holds the worker at the first byte of each
// chosen line (as the console would take it) until the panel's own script lets it go.
class HeldConsole {
 public:
  // Holds the worker at each line of `held` in turn (its first byte as written).
  HeldConsole(serial::ScriptedBackend& backend, SimulatedConsole& console, std::vector<std::string> held)
      : backend_(backend) {
    backend.SetResponder(kPort,
                         [this, &backend, &console, held](const serial::ScriptedBackend::Bytes& written) {
                           if (next_ < held.size() && written == held[next_]) {
                             ++next_;
                             gate_.Pass();
                           }
                           AnswerAsConsole(backend, kPort, console.session(), written);
                         });
  }
  ~HeldConsole() { backend_.SetResponder(kPort, nullptr); }
  HeldConsole(const HeldConsole&) = delete;
  HeldConsole& operator=(const HeldConsole&) = delete;

  // Lets the worker go on past one held line (now or when it gets there).
  void Release() { gate_.Release(); }

 private:
  serial::ScriptedBackend& backend_;
  std::size_t next_ = 0;  // the writing thread's
  Gate gate_{"a held console line, which the progress panel's script should have released"};
};

TEST_F(UsbDialogTest, ConnectReadsTheConfigurationAndTheStatesFollow) {
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(ReadState(d), DisconnectedState());
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_DEVICE_LIST).GetText(), kPortEntry);
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_USER).GetText(), "");
    EXPECT_EQ(ui::Edit(&d, res::IDC_USB_PASSWORD).GetLimitText(), 16);

    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Połączony", "Pobrano konfigurację"}))
        << "the read follows the login at once";
    EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsVisible()) << "the controls are back";
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_IP_ADDRESS).GetText(), "10.10.0.10");
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_MASK).GetText(), "255.255.0.0");
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_GATEWAY).GetText(), "10.10.0.1");
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_DHCP).GetCurSel(), 1) << "Off";
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_ETHERNET_SPEED).GetCurSel(), 0) << "auto";
    EXPECT_EQ(ComboBox(&d, res::IDC_USB_PROFILE).GetText(), "TCP Sockets");
    EXPECT_EQ(console().Stage(), sim::ConsoleStage::kCommand);

    Button(&d, res::IDC_USB_DISCONNECT).Click();
    EXPECT_EQ(ReadState(d), DisconnectedState());
    EXPECT_EQ(console().Stage(), sim::ConsoleStage::kLogin);
    EXPECT_EQ(d.m_link.hDevice, 0u);
  });
}

// While a worker runs, the dialog is in a state of its own, which its controls show (hidden behind the
// progress panel): connecting, then connected and at work on the read that follows.
TEST_F(UsbDialogTest, WhileAWorkerRunsTheStateIsConnectingOrConnected) {
  DialogState connecting;
  DialogState reading;
  bool hidden_while_connecting = false;
  bool hidden_while_reading = false;
  HeldConsole held(backend_, *console_, {std::string("\0\r", 2), "s"});  // the probe, the first read
  RunDialog([&](CWLan& d) {
    OnNextModal(res::IDD_PROGRESS, [&](ui::Dialog&) {
      EXPECT_EQ(d.state(), CWLan::State::kConnecting);
      connecting = ReadState(d);
      hidden_while_connecting = !d.GetDlgItem(res::IDC_USB_DISCONNECT).IsVisible();
      held.Release();
    });
    OnNextModal(res::IDD_PROGRESS, [&](ui::Dialog&) {
      EXPECT_EQ(d.state(), CWLan::State::kWorking);
      reading = ReadState(d);
      hidden_while_reading = !d.GetDlgItem(res::IDC_USB_IP_ADDRESS).IsVisible();
      held.Release();
    });
    Connect(d);
    EXPECT_EQ(d.state(), CWLan::State::kConnected);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
  EXPECT_EQ(connecting, (DialogState{"Rozłączony", false, false, true, false, false, false}));
  EXPECT_EQ(reading, ConnectedState());
  EXPECT_TRUE(hidden_while_connecting);
  EXPECT_TRUE(hidden_while_reading);
  EXPECT_EQ(PendingModalScripts(), 0);
}

// A console that shows no prompt after the password ends the connect with a message of its own, after
// one "exit", and no credential is typed again.
TEST_F(UsbDialogTest, NoPromptAfterThePasswordIsAFailureOfItsOwn) {
  const std::string password_line = std::string(sim::kConsolePassword) + "\r";
  backend_.SetResponder(kPort, [&](const serial::ScriptedBackend::Bytes& written) {
    if (written == password_line) {
      console().InjectFault({sim::ConsoleFaultKind::kNoPrompt, "", std::nullopt});
    }
    AnswerAsConsole(backend_, kPort, console(), written);
  });
  RunDialog([&](CWLan& d) {
    Connect(d);
    EXPECT_EQ(ReadState(d), DisconnectedState());
  });
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_NO_PROMPT)});
  std::size_t passwords = 0;
  for (const sim::ReceivedLine& line : console().Lines()) {
    passwords += line.redacted ? 1 : 0;
  }
  EXPECT_EQ(passwords, 1u) << "no credential again";
  EXPECT_EQ(ConsoleLines().back(), "exit");
  EXPECT_EQ(console().Stage(), sim::ConsoleStage::kLogin) << "the exit logged it out";
  EXPECT_FALSE(backend_.IsOpen(kPort));
}

TEST_F(UsbDialogTest, WrongOrEmptyLoginsEndDisconnected) {
  struct Case {
    const char* name;
    std::string user, password;
    const char* message;
    bool console_hears_anything;
  };
  for (const Case& c :
       {Case{"wrong password", sim::kConsoleUser, "zle", "Błędna nazwa użytkownika bądź hasło", true},
        Case{"empty password", sim::kConsoleUser, "", "Nazwa użytkownika i hasło nie mogą być puste",
             false}}) {
    SCOPED_TRACE(c.name);
    Recorder().Reset();
    console().ClearLines();
    RunDialog([&](CWLan& d) {
      Connect(d, c.user, c.password);
      EXPECT_EQ(ReadState(d), DisconnectedState());
      EXPECT_TRUE(d.GetDlgItem(res::IDC_USB_CONNECT).IsVisible());
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(!console().Lines().empty(), c.console_hears_anything);
    EXPECT_FALSE(backend_.IsOpen(kPort));
  }
}

// A connect that fails at the port or at the probe says why below message 9, with what to do: the port
// held by another program, an open the system refuses, an adapter gone since the list was made, a port
// that does not take the speed or the format, a console that answers nothing at them.
TEST_F(UsbDialogTest, AFailedConnectNamesItsCauseAndCure) {
  const std::string settings = "9600 bit/s, 8N1";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cause;
  };
  const Case cases[] = {
      {"a busy port", [&] { backend_.FailNth(kPort, Op::kOpen, 1, EBUSY); },
       res::LoadString(res::IDS_CAUSE_BUSY, {ErrorText(EBUSY)})},
      {"a refused open", [&] { backend_.FailNth(kPort, Op::kOpen, 1, EACCES); },
       res::LoadString(res::IDS_CAUSE_NOT_PERMITTED, {ErrorText(EACCES)})},
      {"the adapter pulled out", [&] { backend_.Unplug(kPort); },
       res::LoadString(res::IDS_CAUSE_GONE, {ErrorText(ENOENT)})},
      {"a format the port does not take", [&] { backend_.FailNth(kPort, Op::kSetFormat); },
       res::LoadString(res::IDS_CAUSE_PORT_SETTINGS, {settings})},
      {"a silent console", [&] { backend_.SetResponder(kPort, nullptr); },
       res::LoadString(res::IDS_CAUSE_SILENT_CONSOLE, {settings})},
  };
  // The list stays as it is while the adapter goes: the open step finds it gone.
  backend_.EnableMonitors(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.AddAdapter(kPort, kPortDescription);  // a fresh adapter: no failures, the console behind it
    console_.reset();
    console_ = std::make_unique<SimulatedConsole>(backend_, kPort, ConsoleOptions());
    Recorder().Reset();
    RunDialog([&](CWLan& d) {
      c.arrange();
      Connect(d);
      EXPECT_EQ(ReadState(d), DisconnectedState());
      EXPECT_EQ(d.m_link.hDevice, 0u);
    });
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{res::LoadString(res::IDS_CONNECTION_ERROR) + "\n\n" + c.cause});
    EXPECT_FALSE(backend_.IsOpen(kPort));
  }
}

TEST_F(UsbDialogTest, DeviceListShowsMatchingAdaptersSortedOrSaysThereAreNone) {
  backend_.AddAdapter("/dev/ttyUSB7", "B-KT4");
  backend_.AddAdapter("/dev/ttyUSB2", "A-KT4");
  backend_.AddAdapter("/dev/ttyUSB0", "Other board", 0x0403, 0x6001);
  RunDialog([&](CWLan& d) {
    ComboBox list(&d, res::IDC_USB_DEVICE_LIST);
    std::vector<std::string> entries;
    for (int i = 0; i < list.GetCount(); ++i) {
      entries.push_back(list.GetLBText(i));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"A-KT4, COM 2", "B-KT4, COM 7", kPortEntry}));
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_TRUE(backend_.Log("/dev/ttyUSB0").empty()) << "another product is never opened";

    for (const char* path : {kPort, "/dev/ttyUSB7", "/dev/ttyUSB2"}) {
      backend_.Unplug(path);
    }
    Button(&d, res::IDC_USB_REFRESH).Click();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetText(), "Brak podłączonych urządzeń");
    EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_CONNECT).IsEnabled());
    EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_DISCONNECT).IsEnabled());
    EXPECT_EQ(d.m_link.nLinkError, 1);
  });
  EXPECT_TRUE(BoxTexts().empty()) << "no adapter is no error";
}

TEST_F(UsbDialogTest, PortSettingsComeFromTheListsAsTheyStandWhenConnecting) {
  struct Case {
    int speed;
    const char* format;
    std::uint32_t rate;
    std::uint8_t parity, stop_bits;
  };
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(d.m_link.nBaudRate, 9600u) << "9600 8N1 right after the dialog opens";
    EXPECT_EQ(d.m_link.nParity, FT_PARITY_NONE);
    EXPECT_EQ(d.m_link.nStopBits, FT_STOP_BITS_1);
    for (const Case& c : {Case{7, "8E1", 38400, FT_PARITY_EVEN, FT_STOP_BITS_1},
                          Case{0, "8N2", 300, FT_PARITY_NONE, FT_STOP_BITS_2},
                          Case{9, "8O1", 115200, FT_PARITY_ODD, FT_STOP_BITS_1}}) {
      SCOPED_TRACE(c.format);
      ComboBox(&d, res::IDC_USB_BAUD).SetCurSel(c.speed);
      ComboBox format(&d, res::IDC_USB_FORMAT);
      format.SetCurSel(format.FindStringExact(c.format));
      Button(&d, res::IDC_USB_REFRESH).Click();
      EXPECT_EQ(d.m_link.nBaudRate, c.rate);
      EXPECT_EQ(d.m_link.nParity, c.parity);
      EXPECT_EQ(d.m_link.nStopBits, c.stop_bits);
      EXPECT_EQ(d.m_link.nDataBits, FT_BITS_8);
    }
    // Changed after the last fill: the connect still opens the link as the lists show it now.
    ComboBox(&d, res::IDC_USB_BAUD).SetCurSel(6);
    ComboBox format(&d, res::IDC_USB_FORMAT);
    format.SetCurSel(format.FindStringExact("8E1"));
    backend_.ClearRecords(kPort);
    Connect(d);
    std::vector<std::string> log = backend_.Log(kPort);
    EXPECT_NE(std::find(log.begin(), log.end(), "baud 19200"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "format 8E1"), log.end());
  });
}

void PressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// A console left at its prompt on an unattended converter is open to anyone with a cable: however the
// dialog ends while connected, the console is logged out first, with one "exit".
TEST_F(UsbDialogTest, ClosingWhileConnectedLogsTheConsoleOut) {
  struct Case {
    const char* name;
    std::function<void(CWLan&)> close;
    // Where the dialog last saw the console: a reply that ran to its deadline leaves it unknown, and the
    // logout then asks with an empty line before its "exit".
    ConsoleState console = ConsoleState::kCommandPrompt;
    std::vector<std::string> lines = {"exit"};
  };
  const Case cases[] = {
      {"Zamknij okno", [](CWLan& d) { Button(&d, ui::IDCANCEL).Click(); }},
      {"the close box", [](CWLan& d) { ui::test_hooks::WindowWidget(d)->close(); }},
      {"ended otherwise", [](CWLan& d) { d.EndDialog(ui::IDOK); }},
      {"Zamknij okno, the console's state unknown",
       [](CWLan& d) { Button(&d, ui::IDCANCEL).Click(); },
       ConsoleState::kUnknown,
       {"", "exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console().ClearLines();
    RunDialog([&](CWLan& d) {
      Connect(d);
      ASSERT_EQ(ReadState(d), ConnectedState());
      console().ClearLines();
      d.m_link.console = c.console;
      c.close(d);
    });
    EXPECT_FALSE(backend_.IsOpen(kPort));
    EXPECT_EQ(console().Stage(), sim::ConsoleStage::kLogin);
    EXPECT_EQ(ConsoleLines(), c.lines);
  }
}

// KT4Config ended by SIGTERM or SIGHUP while connected closes the dialog as its close box does: the
// console is logged out first.
TEST_F(UsbDialogTest, AStopSignalWhileConnectedLogsTheConsoleOutFirst) {
  static const bool watching = [] {
    ui::EndRunsOnStopSignal();
    return true;
  }();
  ASSERT_TRUE(watching);
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(StopSignals::Name(signal_number));
    StopSignals stop;
    console().ClearLines();
    CWLan dialog;
    const int end = RunModal(dialog, [&](ui::Dialog& d) {
      Connect(d);
      ASSERT_EQ(ReadState(d), ConnectedState());
      console().ClearLines();
      std::raise(signal_number);  // nothing here closes the dialog: the signal does
    });
    EXPECT_EQ(end, ui::IDCANCEL);
    EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"exit"});
    EXPECT_EQ(console().Stage(), sim::ConsoleStage::kLogin);
    EXPECT_FALSE(backend_.IsOpen(kPort));
  }
}

TEST_F(UsbDialogTest, AConsoleLeftLoggedInIsLoggedOutByTheNextConnect) {
  console().SetLoggedIn(true);
  std::vector<std::string> lines;

  console().ClearLines();
  RunDialog([&](CWLan& d) {
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_USER).GetText(), "") << "the login texts are not kept on screen";
    EXPECT_EQ(d.GetDlgItem(res::IDC_USB_PASSWORD).GetText(), "");
    EXPECT_EQ(ReadState(d), DisconnectedState());
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState());
  });
  lines = ConsoleLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "") << "the probe";
  EXPECT_EQ(lines[1], "exit") << "a console left logged in is logged out first";
}

// A console left logged in that no "exit" logs out: no credential is typed at its prompt, and the
// message says what happened instead of blaming the password.
TEST_F(UsbDialogTest, AConsoleThatWillNotLogOutGetsNoCredentialAndSaysSo) {
  using Reply = serial::ScriptedBackend::Reply;
  backend_.SetLineResponder(kPort, [](const serial::ScriptedBackend::Bytes& line) -> Reply {
    return line == std::string("exit\0\r", 6) ? Reply("exit\r\n#> ") : Reply("\r\n#> ");
  });
  RunDialog([&](CWLan& d) {
    Connect(d);
    EXPECT_EQ(ReadState(d), DisconnectedState());
  });
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(res::IDS_NOT_LOGGED_OUT)});
  for (const auto& call : backend_.WriteCalls(kPort)) {
    EXPECT_EQ(call.bytes.find(sim::kConsoleUser), std::string::npos) << "the user name went out";
    EXPECT_EQ(call.bytes.find(sim::kConsolePassword), std::string::npos) << "the password went out";
  }
  EXPECT_FALSE(backend_.IsOpen(kPort));
}

TEST_F(UsbDialogTest, TheDialogCannotBeClosedWhileItsPanelRuns) {
  // The checks run on the dialog's thread, from the panel's own run, once the panel is on screen and the
  // connect worker is held inside its first write (whichever of the two comes last starts them).
  Gate gate("the connect worker's first write, which the checks should have let go");
  CWLan* dialog = nullptr;
  ui::Dialog* panel = nullptr;
  bool worker_held = false;  // the dialog's thread only, as the checks' other state
  bool panel_ran = false;
  bool stayed_open = false;
  bool menu_opened = true;
  auto check = [&] {
    if (panel == nullptr || !worker_held || panel_ran) {
      return;
    }
    panel_ran = true;
    QWidget* window = ui::test_hooks::WindowWidget(*dialog);
    window->close();  // the close box
    PressKey(window, Qt::Key_Escape);
    // A click on the menu bar, and Alt+P for "Plik", open no menu.
    if (auto* bar = window->findChild<QMenuBar*>()) {
      QPoint at = bar->actionGeometry(bar->actions().front()).center();
      QMouseEvent click(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(bar, &click);
    }
    QKeyEvent alt_p(QEvent::KeyPress, Qt::Key_P, Qt::AltModifier, QStringLiteral("p"));
    QApplication::sendEvent(window, &alt_p);
    menu_opened = QApplication::activePopupWidget() != nullptr;
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
    }
    dialog->GetMenu().Choose(res::ID_FILE_LOAD);
    Pump(std::chrono::milliseconds(30));
    stayed_open = dialog->HasWindow() && panel->HasWindow();
    gate.Open();
  };

  console_.reset();
  console_ = std::make_unique<SimulatedConsole>(backend_, kPort, ConsoleOptions());
  bool first_write = true;  // the writing thread's
  backend_.SetResponder(kPort, [&, inner = console_.get()](const serial::ScriptedBackend::Bytes& written) {
    if (std::exchange(first_write, false)) {
      // The connect worker, inside its first exchange.
      ui::PostToUiThread([&] {
        worker_held = true;
        check();
      });
      gate.Pass();
    }
    AnswerAsConsole(backend_, kPort, inner->session(), written);
  });
  RunDialog([&](CWLan& d) {
    dialog = &d;
    OnNextModal(res::IDD_PROGRESS, [&](ui::Dialog& p) {
      panel = &p;
      check();
    });
    Connect(d);
    EXPECT_EQ(ReadState(d), ConnectedState()) << "the connection went on undisturbed";
  });
  EXPECT_TRUE(panel_ran);
  EXPECT_TRUE(stayed_open);
  EXPECT_FALSE(menu_opened);
  EXPECT_TRUE(Recorder().file_dialogs().empty()) << "the menu took no choice";
}

TEST_F(UsbDialogTest, TheProgressPanelShowsOverTheHiddenControls) {
  bool checked = false;
  HeldConsole held(backend_, *console_, {std::string("\0\r", 2)});
  RunDialog([&](CWLan& d) {
    OnNextModal(res::IDD_PROGRESS, [&](ui::Dialog& panel) {
      QWidget* panel_widget = ui::test_hooks::WindowWidget(panel);
      EXPECT_EQ(panel_widget->window(), ui::test_hooks::WindowWidget(d)) << "inside the USB dialog";
      EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_CONNECT).IsVisible());
      EXPECT_FALSE(d.GetDlgItem(res::IDC_USB_CONFIG_GROUP).IsVisible());
      EXPECT_EQ(ui::ProgressBar(&panel, res::IDC_PROGRESS_BAR).GetPos(), 1);
      checked = true;
      held.Release();
    });
    Connect(d);
  });
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace kt4::tests
