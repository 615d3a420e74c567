// The console exchanges on an open link: the bytes and write calls of every line, the probe, the logout,
// the login, the reboot and the commands, on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Arrange = std::function<void(serial::ScriptedBackend&)>;
const Arrange kNothing = [](serial::ScriptedBackend&) {};

Arrange FailWrite(int n) {
  return [n](serial::ScriptedBackend& b) { b.FailNth(kPort, Op::kWrite, n); };
}
Arrange FailRead() {
  return [](serial::ScriptedBackend& b) { b.FailNth(kPort, Op::kRead); };
}

class Console : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    OpenLink();
  }
};

// ---- Lines ------------------------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::function<void(RecordingView&)> run;
  std::vector<Reply> replies;
  std::vector<Bytes> write_calls;

  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleLines : public Console, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleLines, GoOutByteForByteInTheirWriteCalls) {
  const LineCase& c = GetParam();
  backend_.ReplyToLines(kPort, c.replies);
  c.run(view_);
  EXPECT_EQ(WriteCalls(), c.write_calls);
}

std::function<void(RecordingView&)> Login(std::string user, std::string password) {
  return [user, password](RecordingView& view) {
    g_strUser = user;
    g_strPassword = password;
    UsbLogin(view);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLines,
    ::testing::Values(
        LineCase{"Probe", [](RecordingView& v) { UsbProbePrompt(v); }, {"\r\n#> "}, {"\0\r"s}},
        // Windows-1250: ż 0xBF, ł 0xB3.
        LineCase{"LoginInWindows1250",
                 Login("użytkownik", "hasło"),
                 {"password: ", "\r\n#> "},
                 {"u\xbfytkownik\0\r"s, "has\xb3o\r"s}},
        LineCase{
            "LoginCutTo16Characters",
            Login("abcdefghijklmnopqrst", "ĄĘŚĆŻŹŃÓŁąęśćżźńół"),
            {"password: ", "\r\n#> "},
            {"abcdefghijklmnop\0\r"s, "\xa5\xca\x8c\xc6\xaf\x8f\xd1\xd3\xa3\xb9\xea\x9c\xe6\xbf\x9f\xf1\r"s}},
        LineCase{
            "Logout", [](RecordingView& v) { UsbDisconnect(v); }, {"exit\r\n\r\nlogin: "}, {"exit\0\r"s}},
        LineCase{"Reboot",
                 [](RecordingView& v) { UsbReboot(v); },
                 {"Rebooting...\r\n"},
                 Bytewise("boot action=r\n")},
        LineCase{"Command",
                 [](RecordingView& v) { UsbSendCommand(v, "set network dhcp=on\n"); },
                 {"set network dhcp=on\r\n#> "},
                 Bytewise("set network dhcp=on\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Probe ------------------------------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  Arrange arrange;
  std::vector<Reply> replies;
  bool logged_in;
  int link_error;
  bool open_after;
  std::size_t probes;
  long long elapsed_ms;

  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class Probe : public Console, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, TellsLoggedInFromLoginStageWithinSixAttempts) {
  const ProbeCase& c = GetParam();
  c.arrange(backend_);
  backend_.ReplyToLines(kPort, c.replies);
  clock::TimePoint start = clock::Now();

  bool logged_in = UsbProbePrompt(view_);

  EXPECT_EQ(logged_in, c.logged_in);
  EXPECT_EQ(g_nLinkError, c.link_error);
  EXPECT_EQ(backend_.IsOpen(kPort), c.open_after);
  EXPECT_EQ(g_hDevice != 0, c.open_after);
  EXPECT_EQ(WriteCalls(), std::vector<Bytes>(c.probes, "\0\r"s));
  EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
  EXPECT_EQ(backend_.Log(kPort).front(), "timeouts 1000 1000");
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_EQ(view_.end_progress, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(
        ProbeCase{"LoginStage", kNothing, {"\r\nLogin incorrect\r\n\r\nlogin: "}, false, 0, true, 1, 1000},
        ProbeCase{"LoggedIn", kNothing, {"\r\n#> "}, true, 0, true, 1, 1000},
        ProbeCase{"PromptOnTheThirdProbe",
                  kNothing,
                  {Reply::Silence(), "noise", "\r\n#> "},
                  true,
                  0,
                  true,
                  3,
                  3000},
        ProbeCase{"LoginIncorrectWinsOverPrompt", kNothing, {"#> Login incorrect"}, false, 0, true, 1, 1000},
        // Neither word: the caller closes the link.
        ProbeCase{"NeitherWord", kNothing, std::vector<Reply>(6, "noise"), false, 1, true, 6, 6000},
        ProbeCase{"Silent", kNothing, {}, false, 1, true, 6, 6000},
        ProbeCase{"ReadFails", kNothing, {Reply::ReadFailure()}, false, 1, false, 1, 0},
        // A failed write takes its whole write timeout.
        ProbeCase{"WriteFails", FailWrite(1), {}, false, 1, false, 1, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that fills the whole buffer has no zero after it: searches and the log keep to its 6000 bytes.
TEST_F(Console, ProbeReplyFillingTheWholeBufferIsReadWithinIt) {
  const Bytes full(kUsbRxBufferSize, 'A');
  backend_.ReplyToLines(kPort, std::vector<Reply>(6, full));

  EXPECT_FALSE(UsbProbePrompt(view_));

  EXPECT_EQ(g_nLinkError, 1);
  EXPECT_EQ(g_nRxCount, 6000u);
  ASSERT_EQ(view_.log.size(), 12u);
  for (std::size_t i = 1; i < view_.log.size(); i += 2) {
    EXPECT_EQ(view_.log[i], full);
  }
}

TEST_F(Console, ProbeFindsThePromptInTheLastBytesOfAFullBuffer) {
  backend_.ReplyToLines(kPort, {Bytes(kUsbRxBufferSize - 2, 'A') + "#>"});
  EXPECT_TRUE(UsbProbePrompt(view_));
  EXPECT_EQ(g_nLinkError, 0);
}

// ---- Logout (the disconnect) ------------------------------------------------------------------------

struct LogoutCase {
  const char* name;
  Arrange arrange;
  std::vector<Reply> replies;
  std::size_t exits;
  bool logged_out;  // disconnected state with the configuration and the menu disabled, link closed
  bool connection_error;

  friend void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }
};

class Disconnect : public Console, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(Disconnect, SendsExitUntilTheConsoleSaysLogin) {
  const LogoutCase& c = GetParam();
  c.arrange(backend_);
  backend_.ReplyToLines(kPort, c.replies);
  view_.state = Connected();

  UsbDisconnect(view_);

  EXPECT_EQ(WriteCalls(), std::vector<Bytes>(c.exits, "exit\0\r"s));
  EXPECT_EQ(view_.state, c.logged_out ? Disconnected() : Connected());
  EXPECT_EQ(backend_.IsOpen(kPort), !c.logged_out);
  EXPECT_EQ(view_.messages,
            c.connection_error ? std::vector{Text(res::IDS_CONNECTION_ERROR)} : std::vector<std::string>{});
  EXPECT_EQ(g_nLinkError, c.connection_error ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Disconnect,
    ::testing::Values(
        LogoutCase{"LoginOnTheThirdReply", kNothing, {"#> ", "#> ", "exit\r\n\r\nlogin: "}, 3, true, false},
        // "Login incorrect" is not the word: the search is case-sensitive.
        LogoutCase{"NeverSaysLogin", kNothing, std::vector<Reply>(6, "Login incorrect\r\n"), 6, false, false},
        LogoutCase{"ReadsFail", [](auto& b) { b.FailAlways(kPort, Op::kRead); }, {}, 6, true, true},
        LogoutCase{"HangUpAfterTheFirstExit", kNothing, {Reply::HangUp()}, 6, true, true},
        // The last call failed only in an earlier attempt: no "login" and no failure at the end.
        LogoutCase{"EarlierFailureOnly", FailRead(), {Reply::Silence()}, 6, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, DisconnectLogsEachExitAndReply) {
  backend_.ReplyToLines(kPort, {"#> ", "exit\r\n\r\nlogin: "});
  view_.log = {"earlier"};
  UsbDisconnect(view_);
  EXPECT_THAT(view_.log, ElementsAre("exit", "#> ", "exit", "exit\r\n\r\nlogin: "));
}

TEST_F(Console, DisconnectAfterAFailedCallSendsNothing) {
  g_ftStatus = FT_IO_ERROR;
  view_.state = Connected();
  view_.log = {"earlier"};

  UsbDisconnect(view_);

  EXPECT_THAT(WriteCalls(), IsEmpty());
  EXPECT_THAT(view_.log, IsEmpty());
  EXPECT_EQ(view_.state, Connected());
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_TRUE(backend_.IsOpen(kPort));
}

// ---- Login ------------------------------------------------------------------------------------------

struct LoginCase {
  const char* name;
  Bytes password_reply;
  bool logged_in;

  friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class LoginAttempts : public Console, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginAttempts, SucceedOnlyOnAFiveByteReplyHoldingThePrompt) {
  const LoginCase& c = GetParam();
  const std::string password = "Tajne!23";
  g_strUser = "kt4";
  g_strPassword = password;
  backend_.SetLineResponder(kPort, [&c](const Bytes& line) -> Reply {
    return line.find('\0') != Bytes::npos ? Reply("password: ") : Reply(c.password_reply);
  });
  view_.state = Connecting();
  clock::TimePoint start = clock::Now();

  UsbLogin(view_);

  const std::size_t attempts = c.logged_in ? 1 : 6;
  EXPECT_EQ(backend_.WriteCalls(kPort).size(), 2 * attempts);
  // Each attempt: a 100 ms pause and two reads that last their 1000 ms timeout.
  EXPECT_EQ(MillisecondsSince(start), static_cast<long long>(attempts) * 2100);
  EXPECT_EQ(g_nLinkError, c.logged_in ? 0 : 1);
  EXPECT_EQ(backend_.IsOpen(kPort), c.logged_in);
  EXPECT_EQ(view_.state, c.logged_in ? Connected() : Disconnected());
  EXPECT_EQ(view_.messages, std::vector{Text(c.logged_in ? res::IDS_CONNECTED : res::IDS_BAD_LOGIN)});
  EXPECT_EQ(view_.end_progress, 1);
  EXPECT_EQ(view_.events.back(), "end progress");  // after the message box was closed
  for (const std::string& line : view_.log) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_EQ(view_.log.front(), "kt4");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginAttempts,
                         ::testing::Values(LoginCase{"PromptInFiveBytes", "\r\n#> ", true},
                                           // Counted as delivered, not up to the first zero byte.
                                           LoginCase{"FiveBytesWithAZero", "#>\0ab"s, true},
                                           LoginCase{"PromptInThreeBytes", "#> ", false},
                                           LoginCase{"PromptInSevenBytes", "\r\n#> \r\n", false},
                                           LoginCase{"WrongPassword",
                                                     "\r\nLogin incorrect\r\n\r\nlogin: ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, LoginSucceedsOnALaterAttemptAfterFailedCalls) {
  g_strUser = "kt4";
  g_strPassword = "kt4sim";
  backend_.FailNth(kPort, Op::kWrite, 1);  // the first user-name line
  backend_.FailNth(kPort, Op::kRead, 1);   // the reply to the second one
  backend_.ReplyToLines(kPort, {"password: ", "password: ", "\r\n#> "});

  UsbLogin(view_);

  EXPECT_EQ(g_nLinkError, 0);
  EXPECT_EQ(WriteCalls(), (std::vector<Bytes>{"kt4\0\r"s, "kt4\0\r"s, "kt4\0\r"s, "kt4sim\r"s}));
}

// ---- Reboot and commands ----------------------------------------------------------------------------

Bytes Pad(std::size_t n) {
  return Bytes(n, '.');
}

struct ExchangeCase {
  const char* name;
  Arrange arrange;
  std::vector<Reply> replies;
  int link_error;
  std::vector<std::string> messages;
  bool read_made = true;

  friend void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }
};

class Reboot : public Console, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Reboot, FailsOnErrorInTheFirst170BytesOrAFailedExchange) {
  const ExchangeCase& c = GetParam();
  c.arrange(backend_);
  backend_.ReplyToLines(kPort, c.replies);

  UsbReboot(view_);

  EXPECT_EQ(g_nLinkError, c.link_error);
  EXPECT_EQ(view_.messages, c.messages);
  EXPECT_EQ(WriteCalls(), Bytewise("boot action=r\n"));  // every byte, also after a failed one
  EXPECT_EQ(backend_.ReadCalls(kPort).size(), c.read_made ? 1u : 0u);
  EXPECT_EQ(backend_.Log(kPort).front(), "purge 1");
  EXPECT_TRUE(backend_.IsOpen(kPort));  // the restart handler closes it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reboot,
    ::testing::Values(ExchangeCase{"Rebooting", kNothing, {"boot action=r\r\nRebooting...\r\n"}, 0, {}},
                      ExchangeCase{"ErrorEndingAtByte170", kNothing, {Pad(165) + "Error"}, 1, {}},
                      ExchangeCase{"ErrorBeyondByte170", kNothing, {Pad(166) + "Error"}, 0, {}},
                      ExchangeCase{"LowerCaseError", kNothing, {"error"}, 0, {}},
                      ExchangeCase{"Silent", kNothing, {}, 1, {}},
                      ExchangeCase{"ReadFails", kNothing, {Reply::ReadFailure()}, 1, {}},
                      ExchangeCase{"MiddleByteFails", FailWrite(5), {"Rebooting...\r\n"}, 1, {}, false},
                      ExchangeCase{"LastByteFails", FailWrite(14), {}, 1, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kCommand = "set network dhcp=on\n";

class SendCommand : public Console, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(SendCommand, JudgesBytes20To189OfTheReply) {
  const ExchangeCase& c = GetParam();
  c.arrange(backend_);
  backend_.ReplyToLines(kPort, c.replies);

  UsbSendCommand(view_, kCommand);

  EXPECT_EQ(g_nLinkError, c.link_error);
  EXPECT_EQ(view_.messages, c.messages);
  EXPECT_EQ(WriteCalls(), Bytewise(kCommand));
  EXPECT_EQ(backend_.ReadCalls(kPort).size(), c.read_made ? 1u : 0u);
  EXPECT_TRUE(backend_.IsOpen(kPort));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendCommand,
    ::testing::Values(
        ExchangeCase{"Accepted", kNothing, {"set network dhcp=on\r\n#> "}, 0, {}},
        ExchangeCase{"ErrorInTheEchoOnly", kNothing, {"set error=1\r\n#> "}, 0, {}},
        ExchangeCase{"ErrorLineToItsCarriageReturn",
                     kNothing,
                     {Pad(20) + "error: bad value\r\n#> "},
                     2,
                     {"error: bad value"}},
        ExchangeCase{"ErrorLineToItsLineFeed", kNothing, {Pad(30) + "error: bad\n#> "}, 2, {"error: bad"}},
        ExchangeCase{"ErrorLineToTheEndOfTheExaminedText",
                     kNothing,
                     {Pad(150) + "error: " + Pad(100)},
                     2,
                     {"error: " + Pad(33)}},
        ExchangeCase{"ErrorEndingAtByte189", kNothing, {Pad(185) + "error"}, 2, {"error"}},
        ExchangeCase{"ErrorBeyondByte189", kNothing, {Pad(186) + "error"}, 0, {}},
        ExchangeCase{"UpperCaseError", kNothing, {Pad(20) + "Error\r\n"}, 0, {}},
        // The converter's Windows-1250 bytes are shown in UTF-8 (0xB3 is ł).
        ExchangeCase{"ErrorTextInWindows1250", kNothing, {Pad(20) + "error: z\xb3y\r\n"}, 2, {"error: zły"}},
        ExchangeCase{"Silent", kNothing, {}, 1, {}},
        ExchangeCase{"ReadFails", kNothing, {Reply::ReadFailure()}, 1, {}},
        ExchangeCase{"MiddleByteFails", FailWrite(7), {}, 1, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, CommandLogsTheExaminedText) {
  backend_.ReplyToLines(kPort, {Pad(20) + "ok\r\n#> "});
  UsbSendCommand(view_, kCommand);
  EXPECT_THAT(view_.log, ElementsAre("ok\r\n#> "));
}

// A reply longer than the buffer leaves its tail in the adapter; the next command must not take it for
// its own reply.
TEST_F(Console, TailOfALongReplyIsNotJudgedAsTheNextReply) {
  backend_.ReplyToLines(kPort, {Bytes(kUsbRxBufferSize, 'A') + Pad(30) + "error: stale\r\n#> ",
                                "set ethernet speed=auto\r\n#> "});

  UsbSendCommand(view_, kCommand);
  EXPECT_EQ(g_nLinkError, 0);
  EXPECT_GT(backend_.Queued(kPort), 0u);
  backend_.ClearRecords(kPort);

  UsbSendCommand(view_, "set ethernet speed=auto\n");

  EXPECT_EQ(g_nLinkError, 0);
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_EQ(backend_.Log(kPort).front(), "purge 1");
  EXPECT_EQ(backend_.ReadCalls(kPort).at(0).delivered, "set ethernet speed=auto\r\n#> ");
}

TEST_F(Console, BuildingBlocksKeepWithinTheDeliveredBytes) {
  backend_.Deliver(kPort, "abc\0def"s);
  ASSERT_TRUE(UsbReadReply());
  EXPECT_EQ(g_nRxCount, 7u);
  EXPECT_EQ(UsbReplyText(), "abc");
  EXPECT_EQ(UsbReplyText(4), "def");
  EXPECT_EQ(UsbReplyText(4, 2), "de");
  EXPECT_EQ(UsbReplyText(9), "");
  // A size asked beyond the buffer is held to it.
  g_nRxSize = kUsbRxBufferSize + 100;
  backend_.Deliver(kPort, Bytes(kUsbRxBufferSize + 100, 'x'));
  ASSERT_TRUE(UsbReadReply());
  EXPECT_EQ(g_nRxCount, 6000u);
  EXPECT_EQ(backend_.ReadCalls(kPort).back().asked, 6000u);
}

}  // namespace
}  // namespace kt4::tests
