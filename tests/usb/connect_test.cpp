// The connection attempt from "Połącz" to its end, as a value: every way it fails, and the way it
// succeeds, with the bytes each sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using usb::ConnectOutcome;

// Runs whole connection attempts against a scripted serial backend and compares the returned
// outcome with what went over the wire and into the log. The fixture adds one adapter, lists it
// and then connects by the list entry, so listing has to come before connecting. One table drives
// the failing attempts, each row altering the backend, the link or the entry just before the
// attempt. The other tests script the console's answers line by line, or put a simulated console
// behind the port, and check the exact bytes written.
constexpr const char* kConnectUser = "kt4";
constexpr const char* kConnectPassword = "Tajne!23";
// The s suffix keeps the embedded NUL, making this two bytes; built from a plain literal, the
// string would end at the NUL and be empty.
const Bytes kEmptyLine = "\0\r"s;
// Serves both as the refusal of a login and as the answer to a probe, since it ends in a fresh
// login prompt.
const Reply kLoginStage = "\r\nLogin incorrect\r\n\r\nlogin: ";

class Connect : public UsbTest {
 protected:
  // The adapter must exist before the listing. The fatal assertion keeps a test body from running
  // with an entry that the list does not hold.
  void SetUp() override {
    UsbTest::SetUp();
    link_.strUser = kConnectUser;
    link_.strPassword = kConnectPassword;
    backend_.AddAdapter(kPort, kPortDescription);
    ASSERT_EQ(UsbListDevices(link_), std::vector<std::string>{kPortEntry});
  }
  usb::ConnectResult Run(const std::string& entry = kPortEntry) {
    return usb::UsbConnect(link_, entry, {}, Hooks());
  }
};

// Each with the cause that the window names below its connection error.
TEST_F(Connect, EachFailureIsAnOutcomeOfItsOwnAndLeavesTheLinkClosed) {
  using Backend = serial::ScriptedBackend;
  using usb::FailureCause;
  struct Case {
    const char* name;
    // Gets the entry by reference as well, so a row can change the text that is connected with and
    // not only the port or the credentials.
    std::function<void(Backend&, UsbLink&, std::string& entry)> arrange;
    ConnectOutcome outcome;
    FailureCause cause;
    // True when at least one byte was written. A probe whose read fails has already gone out, so
    // that row says true; a probe whose write fails leaves nothing written, so that row says
    // false.
    bool console_reached;
  };
  const std::vector<Case> cases = {
      {"the list's text typed over", [](Backend&, UsbLink&, std::string& e) { e = "KT4 USB, COM 4"; },
       ConnectOutcome::kOpenFailed, FailureCause::kUnknown, false},
      {"another program holds the port",
       [](Backend& b, UsbLink&, auto&) { b.FailNth(kPort, Op::kOpen, 1, EBUSY); },
       ConnectOutcome::kOpenFailed, FailureCause::kBusy, false},
      {"the port may not be opened",
       [](Backend& b, UsbLink&, auto&) { b.FailNth(kPort, Op::kOpen, 1, EACCES); },
       ConnectOutcome::kOpenFailed, FailureCause::kNotPermitted, false},
      {"the adapter was pulled after the list was made", [](Backend& b, UsbLink&, auto&) { b.Unplug(kPort); },
       ConnectOutcome::kOpenFailed, FailureCause::kGone, false},
      {"the adapter refuses its speed",
       [](Backend& b, UsbLink&, auto&) { b.FailNth(kPort, Op::kSetBaudRate); }, ConnectOutcome::kOpenFailed,
       FailureCause::kPortSettings, false},
      {"the adapter refuses its format",
       [](Backend& b, UsbLink&, auto&) { b.FailNth(kPort, Op::kSetFormat); }, ConnectOutcome::kOpenFailed,
       FailureCause::kPortSettings, false},
      {"an empty password", [](Backend&, UsbLink& l, auto&) { l.strPassword.clear(); },
       ConnectOutcome::kEmptyLogin, FailureCause::kUnknown, false},
      {"an empty user name", [](Backend&, UsbLink& l, auto&) { l.strUser.clear(); },
       ConnectOutcome::kEmptyLogin, FailureCause::kUnknown, false},
      // Typed at the login stage, the rest of the line would run as a command once logged in.
      {"a line end in the password", [](Backend&, UsbLink& l, auto&) { l.strPassword = "x\rboot action=r"; },
       ConnectOutcome::kLoginLineBreak, FailureCause::kUnknown, false},
      {"a NUL in the user name", [](Backend&, UsbLink& l, auto&) { l.strUser = std::string("kt4\0exit", 8); },
       ConnectOutcome::kLoginLineBreak, FailureCause::kUnknown, false},
      {"the probe's read fails",
       [](Backend& b, auto&, auto&) { b.ReplyToLines(kPort, {Reply::ReadFailure()}); },
       ConnectOutcome::kLinkFailure, FailureCause::kUnknown, true},
      {"the probe's write fails for the system",
       [](Backend& b, auto&, auto&) { b.FailNth(kPort, Op::kWrite, 1, ENODEV); },
       ConnectOutcome::kLinkFailure, FailureCause::kGone, false},
      {"no prompt answers the probes",
       [](Backend& b, auto&, auto&) { b.ReplyToLines(kPort, std::vector<Reply>(6, "noise")); },
       ConnectOutcome::kProbeFailed, FailureCause::kSilentConsole, true},
      {"the logout of a console left logged in fails",
       [](Backend& b, auto&, auto&) {
         // Replies are used up one per line received: the probe gets the command prompt, so the
         // next line is the logout, and that one meets the hang-up.
         b.ReplyToLines(kPort, {"\r\n#> ", Reply::HangUp()});
       },
       ConnectOutcome::kLogoutFailed, FailureCause::kGone, true},
      {"the login's line fails",
       [](Backend& b, auto&, auto&) {
         // Here the probe finds the login prompt, so no logout is needed and the hang-up falls on
         // the user name.
         b.ReplyToLines(kPort, {kLoginStage, Reply::HangUp()});
       },
       ConnectOutcome::kLinkFailure, FailureCause::kGone, true},
      {"a wrong password",
       [](Backend& b, auto&, auto&) {
         b.SetLineResponder(kPort, [](const Bytes& line) -> Reply {
           // Tells the lines apart by their NUL. "kt4\0\r" has one and is not the empty line, so
           // it gets the password prompt; "Tajne!23\r" has none and gets the refusal, as the empty
           // probe does.
           return line.find('\0') != Bytes::npos && line != "\0\r"s ? Reply("kt4\r\npassword: ")
                                                                    : kLoginStage;
         });
       },
       ConnectOutcome::kRefused, FailureCause::kUnknown, true},
      {"no prompt after the password",
       [](Backend& b, auto&, auto&) {
         b.SetLineResponder(kPort, [](const Bytes& line) -> Reply {
           // The empty line stays unanswered, so the login prompt has to come from the delivery
           // below. Answering it with the login stage would let any later empty line bring "Login
           // incorrect", which is the refusal of the row above.
           if (line == "\0\r"s) {
             return Reply::Silence();
           }
           return line.find('\0') != Bytes::npos ? Reply("kt4\r\npassword: ") : Reply::Silence();
         });
         b.Deliver(kPort, kLoginStage.bytes, std::chrono::milliseconds(1));
       },
       ConnectOutcome::kNoPrompt, FailureCause::kUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.AddAdapter(kPort, kPortDescription);  // a fresh adapter: no records, script or failures
    ASSERT_EQ(UsbListDevices(link_).size(), 1u);
    link_.strUser = kConnectUser;
    link_.strPassword = kConnectPassword;
    std::string entry = kPortEntry;
    // Runs after the listing and the reset of the credentials, so a row's change is the last thing
    // before the attempt. The pulled adapter thus still has an entry that was valid when listed.
    c.arrange(backend_, link_, entry);
    // Drops what earlier rows logged, so the log checks below cover this attempt alone.
    log_.clear();
    const usb::ConnectResult result = Run(entry);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(usb::CauseOf(result), c.cause);
    EXPECT_EQ(link_.hDevice, 0u);
    EXPECT_FALSE(backend_.IsOpen(kPort));
    EXPECT_EQ(backend_.Written(kPort).empty(), !c.console_reached);
    EXPECT_THAT(LogTexts(), Not(::testing::Contains("Check ok")));
    EXPECT_THAT(ReceivedLog(), Not(HasSubstr(kConnectPassword)));
  }
}

TEST_F(Connect, AnEmptyLoginWritesNothingAfterThePurge) {
  link_.strPassword.clear();
  EXPECT_EQ(Run().outcome, ConnectOutcome::kEmptyLogin);
  // The full list of port operations shows that the port is opened and set up before the login is
  // checked, and that it is closed again with no write in between.
  EXPECT_THAT(backend_.Log(kPort), ElementsAre("open", "baud 9600", "format 8N1", "purge 3", "close"));
}

// A console that an earlier run left logged in: probe, "exit" until the login prompt, then the login.
TEST_F(Connect, LogsOutAConsoleLeftLoggedInThenLogsIn) {
  // One reply for each line in turn: the probe, "exit", the user name and the password.
  backend_.ReplyToLines(kPort, {"\r\n#> ", "exit\r\n\r\nlogin: ", "kt4\r\npassword: ", "\r\n#> "});
  EXPECT_EQ(Run().outcome, ConnectOutcome::kConnected);
  EXPECT_TRUE(backend_.IsOpen(kPort));
  EXPECT_EQ(link_.console, ConsoleState::kCommandPrompt);
  // The password is the one line sent without a NUL before its carriage return.
  EXPECT_EQ(WriteCalls(), (std::vector<Bytes>{kEmptyLine, "exit\0\r"s, "kt4\0\r"s, "Tajne!23\r"s}));
  // Nothing stands between the password prompt and the final command prompt: the password is sent
  // but not logged.
  EXPECT_THAT(LogTexts(), ElementsAre("open success", "", "\r\n#> ", "exit", "exit\r\n\r\nlogin: ", "kt4",
                                      "kt4\r\npassword: ", "\r\n#> ", "Check ok"));
}

// The probe saw the prompt and no "exit" brought the login prompt: the console sits at its prompt, no
// credential is typed there, and the outcome says so (not a missing prompt after a password never sent).
TEST_F(Connect, ACredentialIsNeverTypedAtAConsoleThatStaysAtItsPrompt) {
  // Echoes "exit" but returns to the command prompt, so a logout never succeeds.
  backend_.SetLineResponder(kPort, [](const Bytes& line) -> Reply {
    return line == "exit\0\r"s ? Reply("exit\r\n#> ") : Reply("\r\n#> ");
  });
  EXPECT_EQ(Run().outcome, ConnectOutcome::kNotLoggedOut);
  // One probe and six logout attempts, then the attempt gives up.
  EXPECT_EQ(WriteCalls(), (std::vector<Bytes>{kEmptyLine, "exit\0\r"s, "exit\0\r"s, "exit\0\r"s, "exit\0\r"s,
                                              "exit\0\r"s, "exit\0\r"s}));
  for (const auto& call : backend_.WriteCalls(kPort)) {
    EXPECT_THAT(call.bytes, Not(HasSubstr("kt4"))) << "the user name went out";
    EXPECT_THAT(call.bytes, Not(HasSubstr("Tajne")));
  }
}

// However the password spells a line end, none reaches the console inside a line: an overlong UTF-8
// carriage return and "boot action=r" never restart the converter.
TEST_F(Connect, NoLineEndOfAPasswordEverReachesTheConsole) {
  sim::ConsoleOptions options;
  options.reboot_silence = clock::Duration::zero();
  SimulatedConsole console(backend_, kPort, options);
  // C0 8D carries the bits of 0D, a carriage return, in two bytes. The literal is split because a
  // hex escape takes every hex digit that follows, so the "b" of "boot" would otherwise join \x8D.
  link_.strPassword =
      "secret\xC0\x8D"
      "boot action=r";
  EXPECT_NE(Run().outcome, ConnectOutcome::kConnected);
  EXPECT_EQ(console.session().Reboots(), 0u);
  for (const sim::ReceivedLine& line : console.session().Lines()) {
    EXPECT_EQ(line.text.find("boot"), std::string::npos) << line.text;
  }
  for (const Bytes& call : WriteCalls()) {
    // The last byte is left out because a line's own closing carriage return is allowed:
    // "exit\0\r" is searched as "exit\0".
    EXPECT_EQ(call.substr(0, call.size() - 1).find_first_of("\r\n"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace kt4::tests
