// The connection attempt from "Połącz" to its end: every way it fails, and the way it succeeds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kUser = "kt4";
constexpr const char* kPassword = "Tajne!23";

class Connect : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    link_.strUser = kUser;
    link_.strPassword = kPassword;
  }

  // The adapter attached and listed, as the dialog shows it when "Połącz" is pressed.
  void Attach() {
    backend_.AddAdapter(kPort, kPortDescription);
    UsbFillDeviceList(link_, view_);
    ASSERT_EQ(view_.DeviceListText(), kPortEntry);
    backend_.ClearRecords(kPort);
    view_.ClearRecords();
  }

  void ExpectNoPasswordShown() {
    for (const std::string& line : view_.log) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
    for (const std::string& text : view_.messages) {
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }
  }
};

struct FailureCase {
  const char* name;
  std::function<void(serial::ScriptedBackend&, RecordingView&, UsbLink&)> arrange;
  int message;
  bool console_reached;  // anything was written to the console
  bool adapter_listed = true;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectFailure : public Connect, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailure, EndsDisconnectedWithItsMessageAndTheProgressPanelEndedOnce) {
  const FailureCase& c = GetParam();
  Attach();
  c.arrange(backend_, view_, link_);

  ConnectThreadProc(link_, view_);

  EXPECT_EQ(view_.messages, std::vector{Text(c.message)});
  EXPECT_EQ(link_.nLinkError, 1);
  EXPECT_EQ(link_.hDevice, 0u);
  EXPECT_FALSE(backend_.IsOpen(kPort));
  ViewState disconnected = Disconnected();
  disconnected.buttons[kUsbConnectButton] = c.adapter_listed;
  EXPECT_EQ(view_.state, disconnected);
  EXPECT_EQ(view_.end_progress, 1);
  EXPECT_EQ(backend_.Written(kPort).empty(), !c.console_reached);
  EXPECT_THAT(view_.log, ::testing::Not(::testing::Contains("Check ok")));
  ExpectNoPasswordShown();
}

using Backend = serial::ScriptedBackend;

// The console at its login stage, answering the probe.
const std::vector<Reply> kLoginStage = {"\r\nLogin incorrect\r\n\r\nlogin: "};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    ::testing::Values(
        FailureCase{"NoAdapterListed",
                    [](Backend& b, RecordingView& v, UsbLink& link) {
                      b.Unplug(kPort);
                      UsbFillDeviceList(link, v);
                      v.ClearRecords();
                    },
                    res::IDS_NO_DEVICES, false, false},
        FailureCase{"ListTextTypedOver",
                    [](Backend&, RecordingView& v, auto&) { v.device_text = "KT4 USB, COM 4"; },
                    res::IDS_CONNECTION_ERROR, false},
        FailureCase{"AdapterRefusesItsSpeed",
                    [](Backend& b, auto&, auto&) { b.FailNth(kPort, Op::kSetBaudRate); },
                    res::IDS_CONNECTION_ERROR, false},
        FailureCase{"EmptyPassword", [](auto&, auto&, UsbLink& link) { link.strPassword.clear(); },
                    res::IDS_EMPTY_LOGIN, false},
        FailureCase{"EmptyUserName", [](auto&, auto&, UsbLink& link) { link.strUser.clear(); },
                    res::IDS_EMPTY_LOGIN, false},
        // Typed at the login stage, the rest of the line would run as a command once logged in.
        FailureCase{"LineEndInThePassword",
                    [](auto&, auto&, UsbLink& link) { link.strPassword = "x\rboot action=r"; },
                    res::IDS_LOGIN_LINE_BREAK, false},
        FailureCase{"NulInTheUserName",
                    [](auto&, auto&, UsbLink& link) { link.strUser = std::string("kt4\0exit", 8); },
                    res::IDS_LOGIN_LINE_BREAK, false},
        FailureCase{"ProbeReadFails",
                    [](Backend& b, auto&, auto&) { b.ReplyToLines(kPort, {Reply::ReadFailure()}); },
                    res::IDS_CONNECTION_ERROR, true},
        FailureCase{"ProbeHearsNeitherWord",
                    [](Backend& b, auto&, auto&) { b.ReplyToLines(kPort, std::vector<Reply>(6, "noise")); },
                    res::IDS_CONNECTION_ERROR, true},
        FailureCase{"LogoutFails",
                    [](Backend& b, auto&, auto&) {
                      b.ReplyToLines(kPort, {"\r\n#> ", Reply::HangUp()});
                    },
                    res::IDS_CONNECTION_ERROR, true},
        FailureCase{"LoginsLastCallFails",
                    [](Backend& b, auto&, auto&) {
                      b.ReplyToLines(kPort, {kLoginStage[0], Reply::HangUp()});
                    },
                    res::IDS_CONNECTION_ERROR, true},
        FailureCase{"WrongPassword",
                    [](Backend& b, auto&, auto&) {
                      b.SetLineResponder(kPort, [](const Bytes& line) -> Reply {
                        if (line == "\0\r"s) {
                          return kLoginStage[0];
                        }
                        return line.find('\0') != Bytes::npos ? Reply("password: ") : kLoginStage[0];
                      });
                    },
                    res::IDS_BAD_LOGIN, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connect, EmptyLoginWritesNothingAfterThePurge) {
  Attach();
  link_.strPassword.clear();
  ConnectThreadProc(link_, view_);
  EXPECT_THAT(backend_.Log(kPort), ElementsAre("open", "baud 9600", "format 8N1", "purge 3", "close"));
}

// A console that an earlier run left logged in: probe, "exit" until "login", then the login.
TEST_F(Connect, LogsOutAConsoleLeftLoggedInThenLogsIn) {
  Attach();
  backend_.ReplyToLines(kPort, {"\r\n#> ", "exit\r\n\r\nlogin: ", "kt4\r\npassword: ", "\r\n#> "});

  ConnectThreadProc(link_, view_);

  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_TRUE(backend_.IsOpen(kPort));
  EXPECT_EQ(view_.state, Connected());
  EXPECT_EQ(WriteCalls(), (std::vector<Bytes>{"\0\r"s, "exit\0\r"s, "kt4\0\r"s, "Tajne!23\r"s}));
  EXPECT_THAT(view_.messages, ElementsAre("Połączony"));
  EXPECT_EQ(view_.end_progress, 1);
  // The box is closed before the panel ends; the last log line follows.
  auto message = std::find(view_.events.begin(), view_.events.end(), "message Połączony");
  EXPECT_EQ(std::next(message), std::find(view_.events.begin(), view_.events.end(), "end progress"));
  // The logout cleared the log; the password line is not in it.
  EXPECT_THAT(view_.log,
              ElementsAre("exit", "exit\r\n\r\nlogin: ", "kt4", "kt4\r\npassword: ", "\r\n#> ", "Check ok"));
  ExpectNoPasswordShown();
}

// The probe saw the prompt and no "exit" brought "login": the console may still sit at its prompt, so
// the login asks with an empty line before it types a user name, and types one only where the console
// shows it is at its login.
struct UnconfirmedLogoutCase {
  const char* name;
  Reply exit_reply;        // to every "exit"
  Reply empty_line_reply;  // to the empty line that the login starts with
  std::vector<Bytes> login_lines;
  std::vector<std::string> log_tail;  // the log from the login's first line on

  friend void PrintTo(const UnconfirmedLogoutCase& c, std::ostream* os) { *os << c.name; }
};

class UnconfirmedLogout : public Connect, public ::testing::WithParamInterface<UnconfirmedLogoutCase> {};

TEST_P(UnconfirmedLogout, LoginStartsFromMaybeAtThePrompt) {
  const UnconfirmedLogoutCase& c = GetParam();
  Attach();
  int probes = 0;
  backend_.SetLineResponder(kPort, [&c, &probes](const Bytes& line) -> Reply {
    if (line == "\0\r"s) {
      return ++probes == 1 ? Reply("\r\n#> ") : c.empty_line_reply;
    }
    if (line == "exit\0\r"s) {
      return c.exit_reply;
    }
    if (line == "kt4\0\r"s) {
      return Reply("kt4\r\npassword: ");
    }
    return Reply("\r\n#> ");  // the password
  });

  ConnectThreadProc(link_, view_);

  std::vector<Bytes> expected = {"\0\r"s};
  expected.insert(expected.end(), 6, "exit\0\r"s);
  expected.insert(expected.end(), c.login_lines.begin(), c.login_lines.end());
  EXPECT_EQ(WriteCalls(), expected);
  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_EQ(view_.state, Connected());
  EXPECT_THAT(view_.messages, ElementsAre("Połączony"));
  EXPECT_EQ(view_.end_progress, 1);
  ASSERT_GE(view_.log.size(), c.log_tail.size());
  EXPECT_EQ(std::vector<std::string>(view_.log.end() - static_cast<std::ptrdiff_t>(c.log_tail.size()),
                                     view_.log.end()),
            c.log_tail);
  ExpectNoPasswordShown();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnconfirmedLogout,
    ::testing::Values(
        // It stays logged in: the prompt answers the empty line, and that session is the one to work in.
        UnconfirmedLogoutCase{
            "ConsoleStaysAtItsPrompt", "exit\r\n#> ", "\r\n#> ", {"\0\r"s}, {"", "\r\n#> ", "Check ok"}},
        // It did log out, though its replies never said so: its login shows, and the login goes on there.
        UnconfirmedLogoutCase{
            "ConsoleLoggedOutAfterAll",
            "\x9f\x85\xa3",
            "\r\nLogin incorrect\r\n\r\nlogin: ",
            {"\0\r"s, "kt4\0\r"s, "Tajne!23\r"s},
            {"", "\r\nLogin incorrect\r\n\r\nlogin: ", "kt4", "kt4\r\npassword: ", "\r\n#> ", "Check ok"}}),
    [](const auto& info) { return std::string(info.param.name); });

// However the password spells a line end, none reaches the console inside a line: a password file's
// "secret", an overlong UTF-8 carriage return and "boot action=r" never restart the converter.
TEST_F(Connect, NoLineEndOfAPasswordEverReachesTheConsole) {
  Attach();
  sim::ConsoleOptions options;
  options.reboot_silence = clock::Duration::zero();
  SimulatedConsole console(backend_, kPort, options);
  link_.strPassword =
      "secret\xC0\x8D"
      "boot action=r";

  ConnectThreadProc(link_, view_);

  EXPECT_EQ(console.session().Reboots(), 0u);
  for (const sim::ReceivedLine& line : console.session().Lines()) {
    EXPECT_EQ(line.text.find("boot"), std::string::npos) << line.text;
  }
  for (const Bytes& call : WriteCalls()) {
    EXPECT_EQ(call.substr(0, call.size() - 1).find_first_of("\r\n"), std::string::npos) << call;
  }
  EXPECT_EQ(link_.nLinkError, 1);
}

TEST_F(Connect, GoesThroughTheConnectingState) {
  Attach();
  backend_.ReplyToLines(kPort, {kLoginStage[0], "password: "});  // then silence: the login fails

  ConnectThreadProc(link_, view_);

  const std::vector<std::string> connecting = {"status 20",      "connection off",  "button 1079 off",
                                               "button 1082 on", "button 1076 off", "config off",
                                               "menu 32771 off", "menu 32772 off"};
  auto at = std::search(view_.events.begin(), view_.events.end(), connecting.begin(), connecting.end());
  EXPECT_NE(at, view_.events.end());
  EXPECT_EQ(view_.state, Disconnected());
  EXPECT_THAT(view_.messages, ElementsAre(Text(res::IDS_BAD_LOGIN)));
}

}  // namespace
}  // namespace kt4::tests
