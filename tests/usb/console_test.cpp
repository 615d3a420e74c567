// The console exchanges on an open link: the bytes and write calls of every line, the probe, the logout,
// the login, the reboot and the commands, on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"
#include "usb/config_exchange.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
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
  std::function<void(UsbLink&, RecordingView&)> run;
  std::vector<Reply> replies;
  std::vector<Bytes> write_calls;

  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleLines : public Console, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleLines, GoOutByteForByteInTheirWriteCalls) {
  const LineCase& c = GetParam();
  backend_.ReplyToLines(kPort, c.replies);
  c.run(link_, view_);
  EXPECT_EQ(WriteCalls(), c.write_calls);
}

std::function<void(UsbLink&, RecordingView&)> Login(std::string user, std::string password) {
  return [user, password](UsbLink& link, RecordingView& view) {
    link.strUser = user;
    link.strPassword = password;
    UsbLogin(link, view);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLines,
    ::testing::Values(
        LineCase{"Probe", [](UsbLink& l, RecordingView& v) { UsbProbePrompt(l, v); }, {"\r\n#> "}, {"\0\r"s}},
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
        LineCase{"Logout",
                 [](UsbLink& l, RecordingView& v) { UsbDisconnect(l, v); },
                 {"exit\r\n\r\nlogin: "},
                 {"exit\0\r"s}},
        LineCase{"Reboot",
                 [](UsbLink& l, RecordingView& v) { UsbReboot(l, v); },
                 {"Rebooting...\r\n"},
                 Bytewise("boot action=r\n")},
        LineCase{"Command",
                 [](UsbLink& l, RecordingView& v) { UsbSendCommand(l, v, "set network dhcp=on\n"); },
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

  bool logged_in = UsbProbePrompt(link_, view_);

  EXPECT_EQ(logged_in, c.logged_in);
  EXPECT_EQ(link_.nLinkError, c.link_error);
  EXPECT_EQ(backend_.IsOpen(kPort), c.open_after);
  EXPECT_EQ(link_.hDevice != 0, c.open_after);
  EXPECT_EQ(WriteCalls(), std::vector<Bytes>(c.probes, "\0\r"s));
  EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
  EXPECT_EQ(backend_.Log(kPort).front(), "timeouts 1000 1000");
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_EQ(view_.end_progress, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(
        // A reply that ends at a prompt ends its read at once; the others last the read timeout.
        ProbeCase{"LoginStage", kNothing, {"\r\nLogin incorrect\r\n\r\nlogin: "}, false, 0, true, 1, 0},
        ProbeCase{"LoggedIn", kNothing, {"\r\n#> "}, true, 0, true, 1, 0},
        ProbeCase{"PromptOnTheThirdProbe",
                  kNothing,
                  {Reply::Silence(), "noise", "\r\n#> "},
                  true,
                  0,
                  true,
                  3,
                  2000},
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

  EXPECT_FALSE(UsbProbePrompt(link_, view_));

  EXPECT_EQ(link_.nLinkError, 1);
  EXPECT_EQ(link_.nRxCount, 6000u);
  ASSERT_EQ(view_.log.size(), 12u);
  for (std::size_t i = 1; i < view_.log.size(); i += 2) {
    EXPECT_EQ(view_.log[i], full);
  }
}

TEST_F(Console, ProbeFindsThePromptInTheLastBytesOfAFullBuffer) {
  backend_.ReplyToLines(kPort, {Bytes(kUsbRxBufferSize - 2, 'A') + "#>"});
  EXPECT_TRUE(UsbProbePrompt(link_, view_));
  EXPECT_EQ(link_.nLinkError, 0);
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

  UsbDisconnect(link_, view_);

  EXPECT_EQ(WriteCalls(), std::vector<Bytes>(c.exits, "exit\0\r"s));
  EXPECT_EQ(view_.state, c.logged_out ? Disconnected() : Connected());
  EXPECT_EQ(backend_.IsOpen(kPort), !c.logged_out);
  EXPECT_EQ(view_.messages,
            c.connection_error ? std::vector{Text(res::IDS_CONNECTION_ERROR)} : std::vector<std::string>{});
  EXPECT_EQ(link_.nLinkError, c.connection_error ? 1 : 0);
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
  UsbDisconnect(link_, view_);
  EXPECT_THAT(view_.log, ElementsAre("exit", "#> ", "exit", "exit\r\n\r\nlogin: "));
}

TEST_F(Console, DisconnectAfterAFailedCallSendsNothing) {
  link_.ftStatus = FT_IO_ERROR;
  view_.state = Connected();
  view_.log = {"earlier"};

  UsbDisconnect(link_, view_);

  EXPECT_THAT(WriteCalls(), IsEmpty());
  EXPECT_THAT(view_.log, IsEmpty());
  EXPECT_EQ(view_.state, Connected());
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_TRUE(backend_.IsOpen(kPort));
}

// ---- Login ------------------------------------------------------------------------------------------

constexpr const char* kLoginPassword = "Tajne!23";
const Bytes kUserLine = "kt4\0\r"s;
const Bytes kPasswordLine = "Tajne!23\r"s;
const Bytes kProbeLine = "\0\r"s;

struct LoginCase {
  const char* name;
  Reply password_reply;
  bool logged_in;
  std::vector<Bytes> write_calls;
  long long elapsed_ms;
  Reply user_reply = Reply("password: ");

  friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class LoginAttempts : public Console, public ::testing::WithParamInterface<LoginCase> {};

// Whatever the console prints before its prompt, the prompt at the end of the reply is the login's
// success; a user name or password is never typed where the prompt may be waiting.
TEST_P(LoginAttempts, SucceedWhenTheReplyEndsAtThePromptAndNeverTypeCredentialsThere) {
  const LoginCase& c = GetParam();
  link_.strUser = "kt4";
  link_.strPassword = kLoginPassword;
  backend_.SetLineResponder(kPort, [&c](const Bytes& line) -> Reply {
    if (line == kProbeLine) {
      return Reply("\r\n#> ");  // the console at its prompt answers an empty line with the prompt
    }
    return line.find('\0') != Bytes::npos ? c.user_reply : c.password_reply;
  });
  view_.state = Connecting();
  clock::TimePoint start = clock::Now();

  UsbLogin(link_, view_);

  EXPECT_EQ(WriteCalls(), c.write_calls);
  EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
  EXPECT_EQ(link_.nLinkError, c.logged_in ? 0 : 1);
  EXPECT_EQ(backend_.IsOpen(kPort), c.logged_in);
  EXPECT_EQ(view_.state, c.logged_in ? Connected() : Disconnected());
  EXPECT_EQ(view_.messages, std::vector{Text(c.logged_in ? res::IDS_CONNECTED : res::IDS_BAD_LOGIN)});
  EXPECT_EQ(view_.end_progress, 1);
  EXPECT_EQ(view_.events.back(), "end progress");  // after the message box was closed
  for (const std::string& line : view_.log) {
    EXPECT_EQ(line.find(kLoginPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("Tajne"), std::string::npos) << "not even a part of its echo: " << line;
  }
  EXPECT_EQ(view_.log.front(), "kt4");
}

std::vector<Bytes> Attempts(int n) {
  std::vector<Bytes> calls;
  for (int i = 0; i < n; ++i) {
    calls.insert(calls.end(), {kUserLine, kPasswordLine});
  }
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginAttempts,
    ::testing::Values(
        // Nothing has shown the console ready before the first attempt: it pauses 100 ms. A reply that
        // ends at a prompt ("password: ", "login: ", "#> ") ends its read at once and spares the next
        // attempt its pause; any other reply lasts the read timeout of 1000 ms.
        LoginCase{"ExactPrompt", "\r\n#> ", true, Attempts(1), 100},
        LoginCase{"BannerThenPrompt", "\r\nLast login: Mon Jan  5 10:21:07 on ttyS0\r\nWelcome to KT4\r\n#> ",
                  true, Attempts(1), 100},
        LoginCase{"EchoOfThePasswordThenPrompt", "Tajne!23\r\n#> ", true, Attempts(1), 100},
        LoginCase{"EchoCutShortThenPrompt", "Tajn\r\n#> ", true, Attempts(1), 100},
        // Still a success, but the read cannot tell that nothing more follows: it waits its timeout.
        LoginCase{"PromptFollowedByBlanks", "\r\n#> \r\n \t", true, Attempts(1), 100 + 1000},
        LoginCase{"PromptWithoutItsSpace", "#>", true, Attempts(1), 100 + 1000},
        LoginCase{"LoginIncorrect", "\r\nLogin incorrect\r\n\r\nlogin: ", false, Attempts(6), 100},
        LoginCase{"LoginIncorrectEndingInAPrompt", "\r\nLogin incorrect\r\n#> ", false, Attempts(6), 100},
        // The prompt came and something followed: an empty line asks, and the prompt answers it.
        LoginCase{"PromptInTheMiddleThenMoreText",
                  "\r\n#> \r\nLink up",
                  true,
                  {kUserLine, kPasswordLine, kProbeLine},
                  100 + 1000 + 100},
        LoginCase{"Nothing", Reply::Silence(), false, Attempts(6), 6 * (100 + 1000)},
        // A console that asks no password is at its prompt after the user name: no password is typed.
        LoginCase{"PromptAfterTheUserName", Reply::Silence(), true, {kUserLine}, 100, Reply("kt4\r\n#> ")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, APromptThatNeverSettlesIsNeverAnsweredWithCredentials) {
  link_.strUser = "kt4";
  link_.strPassword = kLoginPassword;
  // Every reply holds the prompt but never ends at it.
  backend_.SetLineResponder(kPort, [](const Bytes&) -> Reply { return Reply("\r\n#> \r\nLink up"); });

  UsbLogin(link_, view_);

  std::vector<Bytes> expected = {kUserLine};
  expected.insert(expected.end(), 5, kProbeLine);
  expected.push_back("exit\0\r"s);  // not left at a prompt behind the failure
  EXPECT_EQ(WriteCalls(), expected);
  EXPECT_EQ(view_.messages, std::vector{Text(res::IDS_BAD_LOGIN)});
  EXPECT_FALSE(backend_.IsOpen(kPort));
}

TEST_F(Console, LoginSucceedsOnALaterAttemptAfterFailedCalls) {
  link_.strUser = "kt4";
  link_.strPassword = "kt4sim";
  backend_.FailNth(kPort, Op::kWrite, 1);  // the first user-name line
  backend_.FailNth(kPort, Op::kRead, 1);   // the reply to the second one
  backend_.ReplyToLines(kPort, {"password: ", "password: ", "\r\n#> "});

  UsbLogin(link_, view_);

  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_EQ(WriteCalls(), (std::vector<Bytes>{"kt4\0\r"s, "kt4\0\r"s, "kt4\0\r"s, "kt4sim\r"s}));
}

TEST_F(Console, AStopRequestEndsTheLoginBetweenAttemptsWithoutAMessage) {
  StopSignals stop;
  link_.strUser = "kt4";
  link_.strPassword = kLoginPassword;
  int lines = 0;
  backend_.SetLineResponder(kPort, [&lines](const Bytes&) -> Reply {
    if (++lines == 2) {
      std::raise(SIGTERM);  // arrives while the first password is answered
    }
    return Reply("\r\nLogin incorrect\r\n\r\nlogin: ");
  });

  UsbLogin(link_, view_);

  EXPECT_EQ(WriteCalls(), Attempts(1)) << "the attempt under way ends, no other starts";
  EXPECT_EQ(link_.nLinkError, 1);
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_EQ(view_.end_progress, 1);
  EXPECT_FALSE(backend_.IsOpen(kPort));
}

// ---- Waiting ----------------------------------------------------------------------------------------
//
// Every read ends as soon as the console's prompt ends what has arrived; without it, at its deadline:
// the read timeout, plus the pause that comes before a read. What the console is sent, and what each
// exchange decides, are the same either way (the tables above).

struct WaitCase {
  const char* name;
  std::function<void(UsbLink&, RecordingView&)> run;
  std::vector<Reply> replies;
  long long elapsed_ms;
  int link_error = 0;

  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class Waiting : public Console, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waiting, EndsAtThePromptOrAtTheDeadline) {
  const WaitCase& c = GetParam();
  backend_.ReplyToLines(kPort, c.replies);
  clock::TimePoint start = clock::Now();
  c.run(link_, view_);
  EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
  EXPECT_EQ(link_.nLinkError, c.link_error);
}

void Command(UsbLink& link, RecordingView& view) {
  UsbSendCommand(link, view, "set network dhcp=on\n");
}

void ConfigRead(UsbLink& link, RecordingView&) {
  usb::UsbReadConfiguration(link);
}

std::function<void(UsbLink&, RecordingView&)> Query(std::size_t index) {
  return [index](UsbLink& link, RecordingView&) {
    usb::InfoLink info;
    info.handle = link.hDevice;
    std::vector<std::string> lines;
    usb::UsbRunInfoQuery(info, usb::kInfoQueries[index], &lines);
  };
}

const std::vector<Reply> kSilence;

INSTANTIATE_TEST_SUITE_P(
    Cases, Waiting,
    ::testing::Values(
        WaitCase{
            "CommandAnsweredWithThePrompt", Command, {Reply::Data("set network dhcp=on\r\n#> ", 40ms)}, 40},
        WaitCase{
            "CommandAnsweredWithoutThePrompt", Command, {Reply::Data("set network dhcp=on\r\n", 40ms)}, 1000},
        WaitCase{"CommandOnASilentConsole", Command, kSilence, 1000, 1},
        // "boot action=r" is answered by a restart, never by a prompt: its deadline stands.
        WaitCase{"Reboot", [](UsbLink& l, RecordingView& v) { UsbReboot(l, v); }, {"Rebooting...\r\n"}, 1000},
        WaitCase{"RebootRefusedAtThePrompt",
                 [](UsbLink& l, RecordingView& v) { UsbReboot(l, v); },
                 {"boot action=r\r\nError: not permitted\r\n#> "},
                 0,
                 1},
        WaitCase{"ProbeAtTheLoginStage",
                 [](UsbLink& l, RecordingView& v) { UsbProbePrompt(l, v); },
                 {"\r\nLogin incorrect\r\n\r\nlogin: "},
                 0},
        WaitCase{"ProbeOnASilentConsole", [](UsbLink& l, RecordingView& v) { UsbProbePrompt(l, v); },
                 kSilence, 6 * 1000, 1},
        WaitCase{"LogoutAnswered",
                 [](UsbLink& l, RecordingView& v) { UsbDisconnect(l, v); },
                 {"exit\r\n\r\nlogin: "},
                 0},
        WaitCase{"LogoutOnASilentConsole", [](UsbLink& l, RecordingView& v) { UsbDisconnect(l, v); },
                 kSilence, 6 * 1000},
        // Two reads of a whole second and an attempt's pause before each of the six attempts.
        WaitCase{"LoginOnASilentConsole",
                 [](UsbLink& l, RecordingView& v) {
                   l.strUser = "kt4";
                   l.strPassword = kLoginPassword;
                   UsbLogin(l, v);
                 },
                 kSilence, 6 * (100 + 1000 + 1000), 1},
        // The pauses between the steps are left out once a reply shows the console at its prompt.
        WaitCase{"ConfigReadAtThePrompt", ConfigRead, std::vector<Reply>(3, "ok\r\n#> "), 0},
        WaitCase{"ConfigReadWithoutPrompts", ConfigRead, std::vector<Reply>(3, "ok\r\n"),
                 3 * 1000 + 2 * 1000},
        WaitCase{"ConfigReadOneReplyWithoutItsPrompt",
                 ConfigRead,
                 {"ok\r\n#> ", "ok\r\n", "ok\r\n#> "},
                 1000 + 1000},
        // A failed step sends nothing more and waits for nothing more.
        WaitCase{"ConfigReadOnASilentConsole", ConfigRead, kSilence, 1000, 1},
        // "show network" and "show permissions" pause 1200 ms before their read: part of its deadline.
        WaitCase{"QueryWithAPauseAnswered", Query(2), {Reply::Data("show network\r\n#> ", 300ms)}, 300},
        WaitCase{"QueryWithAPauseSilent", Query(4), kSilence, 1200 + 1000},
        WaitCase{"QueryWithoutAPauseSilent", Query(0), kSilence, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The login lines --------------------------------------------------------------------------------

TEST(LoginLines, LineEndsAndNulAreRefusedOnTheBytesThatWouldGoOut) {
  struct Case {
    const char* name;
    std::string user, password;
    UsbLoginProblem problem;
    Bytes user_line, password_line;
  };
  const Case cases[] = {
      {"plain", "kt4", "kt4sim", UsbLoginProblem::kNone, "kt4\0\r"s, "kt4sim\r"s},
      {"Polish letters in Windows-1250", "łódź", "hasło", UsbLoginProblem::kNone,
       "\xb3\xf3"
       "d\x9f\0\r"s,
       "has\xb3o\r"s},
      {"empty user", "", "kt4sim", UsbLoginProblem::kEmpty, "", ""},
      {"empty password", "kt4", "", UsbLoginProblem::kEmpty, "", ""},
      {"CR in the password", "kt4", "secret\rboot action=r", UsbLoginProblem::kLineBreak, "", ""},
      {"LF in the password", "kt4", "secret\n", UsbLoginProblem::kLineBreak, "", ""},
      {"NUL in the password", "kt4", std::string("sec\0ret", 7), UsbLoginProblem::kLineBreak, "", ""},
      {"CR in the user", "kt4\rexit", "kt4sim", UsbLoginProblem::kLineBreak, "", ""},
      {"NUL in the user", std::string("k\0t4", 4), "kt4sim", UsbLoginProblem::kLineBreak, "", ""},
      // Only what goes out counts: a line end beyond the 16 characters that are sent is cut away.
      {"CR beyond the sixteenth character", "kt4", "0123456789abcdef\rboot", UsbLoginProblem::kNone,
       "kt4\0\r"s, "0123456789abcdef\r"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbLoginLines lines;
    EXPECT_EQ(UsbBuildLoginLines(c.user, c.password, &lines), c.problem);
    EXPECT_EQ(lines.user, c.user_line);
    EXPECT_EQ(lines.password, c.password_line);
  }
  // However the text spells it, a line end that would go out is refused: an overlong UTF-8 form of CR
  // either decodes to CR (refused) or to something else (no line end goes out).
  UsbLoginLines lines;
  UsbLoginProblem problem = UsbBuildLoginLines("kt4",
                                               "secret\xC0\x8D"
                                               "boot",
                                               &lines);
  if (problem == UsbLoginProblem::kNone) {
    EXPECT_EQ(lines.password.find_first_of("\r\n"s + '\0'), lines.password.size() - 1) << lines.password;
  } else {
    EXPECT_EQ(problem, UsbLoginProblem::kLineBreak);
  }
}

TEST(LoginReplies, ThePromptMustEndTheReply) {
  EXPECT_TRUE(UsbReplyShowsPrompt("\r\n#> "));
  EXPECT_TRUE(UsbReplyShowsPrompt("Welcome\r\n#>\r\n"));
  EXPECT_FALSE(UsbReplyShowsPrompt("#> and more"));
  EXPECT_FALSE(UsbReplyShowsPrompt("Login incorrect\r\n#> "));
  EXPECT_FALSE(UsbReplyShowsPrompt(""));
  EXPECT_FALSE(UsbReplyShowsPrompt("> "));
  EXPECT_FALSE(UsbReplyShowsPrompt("   "));
}

// ---- Closing the dialog -----------------------------------------------------------------------------

TEST_F(Console, ClosingLogsOutWithOneExitAndOneRead) {
  backend_.ReplyToLines(kPort, {"exit\r\n\r\nlogin: "});
  clock::TimePoint start = clock::Now();
  UsbLogoutAndClose(link_, view_);
  EXPECT_EQ(WriteCalls(), std::vector<Bytes>{"exit\0\r"s});
  EXPECT_EQ(backend_.ReadCalls(kPort).size(), 1u);
  EXPECT_EQ(MillisecondsSince(start), 0) << "the login prompt ends the read";
  EXPECT_FALSE(backend_.IsOpen(kPort));
  EXPECT_EQ(link_.hDevice, 0u);

  // A silent console holds the close up for the read timeout, no longer.
  OpenLink();
  start = clock::Now();
  UsbLogoutAndClose(link_, view_);
  EXPECT_EQ(MillisecondsSince(start), 1000) << "bounded by the read timeout";
  EXPECT_FALSE(backend_.IsOpen(kPort));

  // A gone console does not hold it up at all.
  OpenLink();
  backend_.HangUp(kPort);
  UsbLogoutAndClose(link_, view_);
  EXPECT_FALSE(backend_.IsOpen(kPort));
  backend_.ClearRecords(kPort);
  UsbLogoutAndClose(link_, view_);
  EXPECT_THAT(backend_.Log(kPort), IsEmpty()) << "nothing is sent on a closed link";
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

  UsbReboot(link_, view_);

  EXPECT_EQ(link_.nLinkError, c.link_error);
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

  UsbSendCommand(link_, view_, kCommand);

  EXPECT_EQ(link_.nLinkError, c.link_error);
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
  UsbSendCommand(link_, view_, kCommand);
  EXPECT_THAT(view_.log, ElementsAre("ok\r\n#> "));
}

// A reply longer than the buffer leaves its tail in the adapter; the next command must not take it for
// its own reply.
TEST_F(Console, TailOfALongReplyIsNotJudgedAsTheNextReply) {
  backend_.ReplyToLines(kPort, {Bytes(kUsbRxBufferSize, 'A') + Pad(30) + "error: stale\r\n#> ",
                                "set ethernet speed=auto\r\n#> "});

  UsbSendCommand(link_, view_, kCommand);
  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_GT(backend_.Queued(kPort), 0u);
  backend_.ClearRecords(kPort);

  UsbSendCommand(link_, view_, "set ethernet speed=auto\n");

  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_THAT(view_.messages, IsEmpty());
  EXPECT_EQ(backend_.Log(kPort).front(), "purge 1");
  EXPECT_EQ(backend_.ReadCalls(kPort).at(0).delivered, "set ethernet speed=auto\r\n#> ");
}

TEST_F(Console, BuildingBlocksKeepWithinTheDeliveredBytes) {
  backend_.Deliver(kPort, "abc\0def"s);
  ASSERT_TRUE(UsbReadReply(link_, UsbReplyEnd::kCommandPrompt));
  EXPECT_EQ(link_.nRxCount, 7u);
  EXPECT_EQ(UsbReplyText(link_), "abc");
  EXPECT_EQ(UsbReplyText(link_, 4), "def");
  EXPECT_EQ(UsbReplyText(link_, 4, 2), "de");
  EXPECT_EQ(UsbReplyText(link_, 9), "");
  // A size asked beyond the buffer is held to it.
  link_.nRxSize = kUsbRxBufferSize + 100;
  backend_.Deliver(kPort, Bytes(kUsbRxBufferSize + 100, 'x'));
  ASSERT_TRUE(UsbReadReply(link_, UsbReplyEnd::kCommandPrompt));
  EXPECT_EQ(link_.nRxCount, 6000u);
  EXPECT_EQ(backend_.ReadCalls(kPort).back().asked, 6000u);
}

}  // namespace
}  // namespace kt4::tests
