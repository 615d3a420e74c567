// The console exchange on an open link, with no window: what each operation returns and the bytes it
// sends, against scripted replies on virtual time. At 9600 bit/s on an adapter without low latency the
// quiet time that confirms a prompt is 32 ms.
#include "usb/console_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using usb::ExchangeStop;
using usb::SettingOutcome;

constexpr long long kQuietMs = 32;
const Bytes kProbeLine = "\0\r"s;
const Bytes kExitLine = "exit\0\r"s;
const Bytes kUserLine = "kt4\0\r"s;
const Bytes kPasswordLine = "Tajne!23\r"s;
constexpr const char* kPassword = "Tajne!23";
const Reply kAtLogin = "\r\nLogin incorrect\r\n\r\nlogin: ";
const Reply kAtPrompt = "\r\n#> ";

class ConsoleExchangeTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    OpenLink();
    link_.strUser = "kt4";
    link_.strPassword = kPassword;
  }
  // The lines written, each as a whole (commands go out one byte per call).
  std::vector<Bytes> WrittenLines() const {
    std::vector<Bytes> lines;
    Bytes current;
    for (char c : backend_.Written(kPort)) {
      current.push_back(c);
      if (c == '\n' || c == '\r') {
        lines.push_back(current);
        current.clear();
      }
    }
    return lines;
  }
  void ExpectNoPasswordInTheLog() {
    for (const std::string& text : LogTexts()) {
      EXPECT_THAT(text, Not(HasSubstr("Tajne"))) << "not even a part of it";
    }
    EXPECT_THAT(ReceivedLog(), Not(HasSubstr(kPassword)));
  }
};

// ---- Lines --------------------------------------------------------------------------------------------

TEST_F(ConsoleExchangeTest, LinesGoOutByteForByteInTheirWriteCalls) {
  struct Case {
    const char* name;
    std::function<void(usb::ConsoleExchange&)> run;
    std::vector<Reply> replies;
    std::vector<Bytes> write_calls;
  };
  const std::vector<Case> cases = {
      {"probe", [](auto& e) { e.Probe(); }, {kAtPrompt}, {kProbeLine}},
      {"logout", [](auto& e) { e.Logout(); }, {"exit\r\n\r\nlogin: "}, {kExitLine}},
      {"restart",
       [](auto& e) { e.Restart(); },
       {"boot action=r\r\nRebooting...\r\n"},
       Bytewise("boot action=r\n")},
      {"read",
       [](auto& e) { e.ReadConfiguration(); },
       {"#> ", "#> ", "#> "},
       [] {
         std::vector<Bytes> calls = Bytewise("show network\n");
         for (const char* line : {"show ethernet\n", "show prof\n"}) {
           std::vector<Bytes> more = Bytewise(line);
           calls.insert(calls.end(), more.begin(), more.end());
         }
         return calls;
       }()},
      {"query", [](auto& e) { e.RunInfoQuery(usb::kInfoQueries[0]); }, {"#> "}, Bytewise("display device\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRecords(kPort);
    link_.console = ConsoleState::kCommandPrompt;
    backend_.ReplyToLines(kPort, c.replies);
    usb::ConsoleExchange exchange = Exchange();
    c.run(exchange);
    EXPECT_EQ(WriteCalls(), c.write_calls);
  }
}

TEST_F(ConsoleExchangeTest, TheLoginLinesAreWindows1250CutTo16Characters) {
  link_.console = ConsoleState::kLoginPrompt;
  link_.strUser = "użytkownikabcdefghij";
  link_.strPassword = "ĄĘŚĆŻŹŃÓŁąęśćżźńół";
  backend_.ReplyToLines(kPort, {"password: ", kAtPrompt});
  EXPECT_EQ(Exchange().Login().outcome, usb::LoginOutcome::kLoggedIn);
  EXPECT_EQ(WriteCalls(),
            (std::vector<Bytes>{"u\xbfytkownikabcdef\0\r"s,
                                "\xa5\xca\x8c\xc6\xaf\x8f\xd1\xd3\xa3\xb9\xea\x9c\xe6\xbf\x9f\xf1\r"s}));
}

// ---- Probe --------------------------------------------------------------------------------------------

TEST_F(ConsoleExchangeTest, TheProbeDecidesByTheConfirmedPrompt) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    usb::ProbeOutcome outcome;
    std::size_t probes;
    long long elapsed_ms;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases = {
      {"login stage", {kAtLogin}, usb::ProbeOutcome::kLoginStage, 1, kQuietMs},
      {"logged in", {kAtPrompt}, usb::ProbeOutcome::kLoggedIn, 1, kQuietMs},
      // Nothing, then noise, then the prompt: a read lasts a second past the last byte it had.
      {"prompt on the third probe",
       {Reply::Silence(), "noise", kAtPrompt},
       usb::ProbeOutcome::kLoggedIn,
       3,
       1000 + 1000 + kQuietMs},
      {"a banner with both prompts inside its lines, then the login prompt",
       {"\r\nWelcome #> to KT4 -- type login: below\r\nlogin: "},
       usb::ProbeOutcome::kLoginStage,
       1,
       kQuietMs},
      // An empty line at a password prompt is an empty password: the next one gives the login prompt.
      {"a password prompt", {"password: ", kAtLogin}, usb::ProbeOutcome::kLoginStage, 2, 2 * kQuietMs},
      {"a prompt inside a line is text", std::vector<Reply>(6, "#> Login incorrect"),
       usb::ProbeOutcome::kNoPrompt, 6, 6000},
      {"silent", {}, usb::ProbeOutcome::kNoPrompt, 6, 6000},
      {"read fails", {Reply::ReadFailure()}, usb::ProbeOutcome::kLinkFailure, 1, 0},
      {"write fails",
       {},
       usb::ProbeOutcome::kLinkFailure,
       1,
       1000,
       [this] { backend_.FailNth(kPort, Op::kWrite); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    c.arrange();
    backend_.ReplyToLines(kPort, c.replies);
    const clock::TimePoint start = clock::Now();
    const usb::ProbeResult result = Exchange().Probe();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(WriteCalls(), std::vector<Bytes>(c.probes, kProbeLine));
    EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
    EXPECT_EQ(backend_.Log(kPort).front(), "timeouts 1000 1000");
    EXPECT_EQ(backend_.IsOpen(kPort), c.outcome != usb::ProbeOutcome::kLinkFailure);
  }
}

// A prompt-shaped last line that more bytes follow within the quiet time is not the prompt, whatever
// pieces the bytes come in; a pause as long as the quiet time after it confirms it.
TEST_F(ConsoleExchangeTest, APromptCountsOnlyOnceTheLineHasStayedQuiet) {
  struct Case {
    const char* name;
    clock::Duration gap;  // before "Link up"
    usb::ProbeOutcome outcome;
  };
  for (const Case& c : {Case{"more within the quiet time", 31ms, usb::ProbeOutcome::kNoPrompt},
                        Case{"more after it", 33ms, usb::ProbeOutcome::kLoggedIn}}) {
    SCOPED_TRACE(c.name);
    OpenLink();
    backend_.SetResponder(kPort, [&](const Bytes&) {
      backend_.Deliver(kPort, "\r\n#> ");
      backend_.Deliver(kPort, "\r\nLink up", c.gap);
    });
    EXPECT_EQ(Exchange().Probe().outcome, c.outcome);
    backend_.SetResponder(kPort, nullptr);
  }
}

// ---- Login --------------------------------------------------------------------------------------------

struct LoginCase {
  const char* name;
  std::function<Reply(const Bytes& line, int index)> console;  // the reply to the index-th line
  usb::LoginOutcome outcome;
  std::vector<Bytes> lines;
};

// A console that asks for a password after any user name and answers the password with `reply`.
std::function<Reply(const Bytes&, int)> Answering(Reply password_reply,
                                                  Reply user_reply = "kt4\r\npassword: ") {
  return [password_reply, user_reply](const Bytes& line, int) -> Reply {
    if (line == kProbeLine) {
      return kAtLogin;
    }
    return line == kUserLine ? user_reply : line == kExitLine ? Reply("exit\r\n\r\nlogin: ") : password_reply;
  };
}

std::vector<Bytes> Attempts(int n) {
  std::vector<Bytes> lines;
  for (int i = 0; i < n; ++i) {
    lines.insert(lines.end(), {kUserLine, kPasswordLine});
  }
  return lines;
}

TEST_F(ConsoleExchangeTest, CredentialsGoOnlyStraightAfterTheirConfirmedPrompts) {
  const std::vector<LoginCase> cases = {
      {"the prompt", Answering(kAtPrompt), usb::LoginOutcome::kLoggedIn, Attempts(1)},
      {"a banner holding a prompt word, then the prompt",
       Answering("\r\nLast login: Mon Jan  5 10:21:07 from console\r\nlogin: 3 failures\r\n#> "),
       usb::LoginOutcome::kLoggedIn, Attempts(1)},
      {"the echo of the password, then the prompt", Answering("Tajne!23\r\n#> "),
       usb::LoginOutcome::kLoggedIn, Attempts(1)},
      {"Login incorrect", Answering(kAtLogin), usb::LoginOutcome::kRefused, Attempts(6)},
      {"Login incorrect in capitals", Answering("\r\nLOGIN INCORRECT\r\n\r\nLogin: "),
       usb::LoginOutcome::kRefused, Attempts(6)},
      // The prompt came with more behind it: an empty line asks, and a confirmed prompt answers.
      {"a prompt that more text follows",
       [](const Bytes& line, int) -> Reply {
         return line == kUserLine    ? Reply("kt4\r\npassword: ")
                : line == kProbeLine ? kAtPrompt
                                     : Reply("\r\n#> \r\nLink up");
       },
       usb::LoginOutcome::kLoggedIn,
       {kUserLine, kPasswordLine, kProbeLine}},
      {"no prompt after the password: one exit, no further credential",
       [](const Bytes& line, int) -> Reply {
         return line == kUserLine ? Reply("kt4\r\npassword: ") : Reply::Silence();
       },
       usb::LoginOutcome::kNoPrompt,
       {kUserLine, kPasswordLine, kProbeLine, kProbeLine, kExitLine}},
      {"a console that asks no password",
       Answering(Reply::Silence(), "kt4\r\n#> "),
       usb::LoginOutcome::kLoggedIn,
       {kUserLine}},
      // A password prompt that more bytes follow is not confirmed: the password is not typed; the empty
      // line that asks goes in as an empty password. Six such attempts prove nothing of the credentials.
      {"an unconfirmed password prompt",
       [](const Bytes& line, int) -> Reply {
         return line == kUserLine ? Reply("kt4\r\npassword: \r\nMotd: password: expires") : kAtLogin;
       },
       usb::LoginOutcome::kNoPrompt,
       [] {
         std::vector<Bytes> lines;
         for (int i = 0; i < 6; ++i) {
           lines.insert(lines.end(), {kUserLine, kProbeLine});
         }
         return lines;
       }()},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    link_.console = ConsoleState::kLoginPrompt;
    int index = 0;
    backend_.SetLineResponder(kPort, [&](const Bytes& line) { return c.console(line, index++); });
    const usb::LoginResult result = Exchange().Login();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(WrittenLines(), c.lines);
    ExpectNoPasswordInTheLog();
    EXPECT_EQ(LogTexts().front(), "kt4") << "the user name is logged, the password line never";
  }
}

// A prompt that comes 1.5 s late: the read ends a second after the echo, an empty line asks, and the
// prompt that answers it decides. No credential is typed at the prompt. A password prompt that is late
// after every user name lets no password out, and that is no refusal of the credentials.
TEST_F(ConsoleExchangeTest, ALatePromptIsFoundByAnEmptyLineNotByTypingAgain) {
  struct Case {
    const char* name;
    sim::ConsoleFault fault;
    usb::LoginOutcome outcome;
    sim::ConsoleStage left_at;
    std::ptrdiff_t user_names, passwords;
  };
  const Case cases[] = {
      // The empty line that asks goes in as an empty password; the second attempt logs in.
      {"once, the first line's",
       {sim::ConsoleFaultKind::kSlow, "", 1, 1500ms},
       usb::LoginOutcome::kLoggedIn,
       sim::ConsoleStage::kCommand,
       2,
       1},
      {"after every user name",
       {sim::ConsoleFaultKind::kSlow, "kt4", std::nullopt, 1500ms},
       usb::LoginOutcome::kNoPrompt,
       sim::ConsoleStage::kLogin,
       usb::kLoginAttempts,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    link_.console = ConsoleState::kLoginPrompt;
    sim::ConsoleOptions options;
    options.user = "kt4";
    options.password = kPassword;
    SimulatedConsole console(backend_, kPort, options);
    console.session().InjectFault(c.fault);
    const usb::LoginResult result = Exchange().Login();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.refusals, 0);
    for (const sim::ReceivedLine& line : console.session().Lines()) {
      EXPECT_FALSE(line.stage == sim::ConsoleStage::kCommand && (line.redacted || line.text == "kt4"))
          << "a credential at the prompt";
      EXPECT_NE(line.text, "exit") << "nothing to log out";
    }
    EXPECT_EQ(console.session().Stage(), c.left_at);
    const std::vector<Bytes> lines = WrittenLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUserLine), c.user_names);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kPasswordLine), c.passwords);
  }
}

// A console found at its command prompt before anything was typed is a session not ours: nothing more
// is sent, not even an "exit".
TEST_F(ConsoleExchangeTest, ALoginThatFindsTheConsoleLoggedInTypesNothing) {
  link_.console = ConsoleState::kUnknown;
  backend_.ReplyToLines(kPort, {kAtPrompt});
  EXPECT_EQ(Exchange().Login().outcome, usb::LoginOutcome::kAlreadyLoggedIn);
  EXPECT_EQ(WrittenLines(), std::vector<Bytes>{kProbeLine});
}

TEST_F(ConsoleExchangeTest, AStopRequestEndsTheLoginBetweenAttempts) {
  link_.console = ConsoleState::kLoginPrompt;
  backend_.SetLineResponder(kPort,
                            [answer = Answering(kAtLogin)](const Bytes& line) { return answer(line, 0); });
  stop_ = [this] { return WrittenLines().size() >= 2; };
  EXPECT_EQ(Exchange().Login().outcome, usb::LoginOutcome::kStopped);
  EXPECT_EQ(WrittenLines(), Attempts(1)) << "the attempt under way ends, no other starts";
}

TEST_F(ConsoleExchangeTest, AFailedWriteEndsTheLoginAndClosesTheLink) {
  link_.console = ConsoleState::kLoginPrompt;
  backend_.SetLineResponder(kPort,
                            [answer = Answering(kAtPrompt)](const Bytes& line) { return answer(line, 0); });
  backend_.FailNth(kPort, Op::kWrite, 2);  // the password line
  const usb::LoginResult result = Exchange().Login();
  EXPECT_EQ(result.outcome, usb::LoginOutcome::kLinkFailure);
  EXPECT_NE(result.failure.status, FT_OK);
  EXPECT_EQ(WrittenLines(), std::vector<Bytes>{kUserLine}) << "not retried on a failed port";
  EXPECT_FALSE(backend_.IsOpen(kPort));
}

// ---- Logout -------------------------------------------------------------------------------------------

TEST_F(ConsoleExchangeTest, ExitUntilAConfirmedLoginPrompt) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    usb::LogoutOutcome outcome;
    std::vector<Bytes> lines;
    ConsoleState start = ConsoleState::kCommandPrompt;
    bool before_closing = false;  // LogoutBeforeClosing, else Logout
  };
  // A console that asks for a password whatever it is sent (and, long after the attempts should have
  // ended, gives in): each empty line that asks counts, two of them where the first meets a password
  // prompt.
  std::vector<Reply> asking(40, "password: ");
  asking.push_back(kAtLogin);
  std::vector<Bytes> exit_then_asks(11, kProbeLine);
  exit_then_asks.front() = kExitLine;
  const std::vector<Case> cases = {
      {"on the third reply",
       {"#> ", "#> ", "exit\r\n\r\nlogin: "},
       usb::LogoutOutcome::kLoggedOut,
       std::vector<Bytes>(3, kExitLine)},
      // "exit" at a login prompt goes in as a user name: the password prompt shows the console was out.
      {"logged out already",
       {"exit\r\npassword: ", kAtLogin},
       usb::LogoutOutcome::kLoggedOut,
       {kExitLine, kProbeLine}},
      {"never at the login prompt", std::vector<Reply>(6, "exit\r\n#> "), usb::LogoutOutcome::kNoAnswer,
       std::vector<Bytes>(6, kExitLine)},
      {"the link fails", {Reply::HangUp()}, usb::LogoutOutcome::kLinkFailure, {kExitLine}},
      {"a password prompt for every line", asking, usb::LogoutOutcome::kNoAnswer, exit_then_asks},
      {"before closing, from an unknown state",
       {kAtPrompt, "exit\r\n\r\nlogin: "},
       usb::LogoutOutcome::kLoggedOut,
       {kProbeLine, kExitLine},
       ConsoleState::kUnknown,
       true},
      {"before closing, one exit only",
       std::vector<Reply>(6, "exit\r\n#> "),
       usb::LogoutOutcome::kNoAnswer,
       {kExitLine},
       ConsoleState::kCommandPrompt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    link_.console = c.start;
    backend_.ReplyToLines(kPort, c.replies);
    usb::ConsoleExchange exchange = Exchange();
    EXPECT_EQ((c.before_closing ? exchange.LogoutBeforeClosing() : exchange.Logout()).outcome, c.outcome);
    EXPECT_EQ(WrittenLines(), c.lines);
  }
  // A closed link sends nothing; a console known to be at its login prompt needs nothing.
  UsbCloseLink(link_);
  EXPECT_EQ(Exchange().Logout().outcome, usb::LogoutOutcome::kSkipped);
  OpenLink();
  link_.console = ConsoleState::kLoginPrompt;
  EXPECT_EQ(Exchange().Logout().outcome, usb::LogoutOutcome::kLoggedOut);
  EXPECT_THAT(WriteCalls(), IsEmpty());
}

// ---- Waiting ------------------------------------------------------------------------------------------

// A read waits as long as bytes keep coming: 300 bit/s works as 9600 does, a silent console fails in a
// second, and a console that never stops talking ends its reply at the upper bound.
TEST_F(ConsoleExchangeTest, ReadDeadlinesFollowTheBytes) {
  const Bytes reply =
      "show network\r\n   ipaddress      : 10.10.0.10\r\n   submask        : 255.255.0.0\r\n"
      "   gateway        : 10.10.0.1\r\n   static         : on\r\n   dhcp           : off\r\n#> ";
  backend_.SetResponder(kPort, [&](const Bytes& written) {
    if (written == "\n") {
      for (std::size_t i = 0; i < reply.size(); ++i) {
        backend_.Deliver(kPort, reply.substr(i, 1), std::chrono::milliseconds(34 * (i + 1)));  // 300 bit/s
      }
    }
  });
  link_.nBaudRate = 300;
  clock::TimePoint start = clock::Now();
  const usb::ConfigRead slow = Exchange().ReadConfiguration();
  EXPECT_TRUE(slow.Read(usb::Setting::kIp)) << "a slow line is no silent console";
  EXPECT_EQ(slow.values.gateway, "10.10.0.1");
  EXPECT_GT(MillisecondsSince(start), 34 * static_cast<long long>(reply.size()));

  // Silence: the first read lasts its second, the empty lines that ask a second each.
  OpenLink();
  backend_.SetResponder(kPort, nullptr);
  start = clock::Now();
  EXPECT_EQ(Exchange().ReadConfiguration().stop, ExchangeStop::kNoPrompt);
  EXPECT_EQ(MillisecondsSince(start), 1000 + 2 * 1000);

  // A byte every half second, for ever: the reply ends at its bound, 10 s plus the read timeout.
  OpenLink();
  link_.nBaudRate = 9600;
  backend_.SetResponder(kPort, [&](const Bytes& written) {
    if (written == "\n") {
      for (int i = 1; i <= 40; ++i) {
        backend_.Deliver(kPort, ".", std::chrono::milliseconds(500 * i));
      }
    }
  });
  start = clock::Now();
  usb::ConsoleExchange exchange = Exchange();
  exchange.RunInfoQuery(usb::kInfoQueries[0]);
  EXPECT_EQ(MillisecondsSince(start), 11000);
  backend_.SetResponder(kPort, nullptr);
}

// A query's pause lengthens only the wait for its reply's first byte, and a reply ends it; silence
// is no reply, however long it was waited for.
TEST_F(ConsoleExchangeTest, AQuerysPauseLengthensOnlyTheWaitForItsFirstByte) {
  struct Case {
    std::size_t query;
    std::optional<clock::Duration> reply_after;
    usb::InfoOutcome outcome;
    long long elapsed_ms;
  };
  const Case cases[] = {
      {0, std::nullopt, usb::InfoOutcome::kUnconfirmed, 1000},
      {4, std::nullopt, usb::InfoOutcome::kUnconfirmed, 1000 + 1200},
      {4, 1900ms, usb::InfoOutcome::kListed, 1900 + kQuietMs},
      {0, 1900ms, usb::InfoOutcome::kUnconfirmed, 1000},
  };
  for (const Case& c : cases) {
    const char* command = usb::kInfoQueries[c.query].command;
    SCOPED_TRACE(std::string(command) + (c.reply_after ? ", a late reply" : ", silence"));
    OpenLink();
    if (c.reply_after) {
      backend_.ReplyToLines(kPort, {Reply::Data(std::string(command) + "\r\n#> ", *c.reply_after)});
    }
    const clock::TimePoint start = clock::Now();
    EXPECT_EQ(Exchange().RunInfoQuery(usb::kInfoQueries[c.query]).outcome, c.outcome);
    EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
  }
}

// ---- Write --------------------------------------------------------------------------------------------

usb::ConfigSelection DhcpOnSelection() {
  usb::ConfigSelection selection;
  selection.dhcp = usb::kDhcpOn;
  selection.ethernet_speed = 0;
  selection.profile = 3;
  return selection;
}

// The four lines of DhcpOnSelection, answered one by one: each reply is the echo and what `answer`
// gives for that line (by index), as a console prints them.
std::function<Reply(const Bytes&)> EchoAnd(std::function<Bytes(int)> answer) {
  auto index = std::make_shared<int>(0);
  return [answer, index](const Bytes& line) -> Reply {
    if (line == kProbeLine) {
      return kAtPrompt;
    }
    return Reply(line.substr(0, line.size() - 1) + "\r\n" + answer((*index)++));
  };
}

TEST_F(ConsoleExchangeTest, EachSettingsOutcomeComesFromItsOwnReply) {
  using O = SettingOutcome;
  struct Case {
    const char* name;
    std::function<Bytes(int)> answer;  // after the echo of the n-th line
    std::array<O, 6> outcomes;         // by Setting; the addresses are not part of a DHCP "On" write
    ExchangeStop stop;
    std::size_t lines;  // set lines written
    const char* refusal = "";
  };
  const Bytes kLog(200, '.');
  const std::vector<Case> cases = {
      {"accepted",
       [](int) { return "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kWritten, O::kWritten, O::kWritten},
       ExchangeStop::kNone,
       4},
      {"refused, the rest not sent",
       [](int n) { return n == 0 ? "Configuration error: no\r\n#> " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kRefused, O::kNotSent, O::kNotSent},
       ExchangeStop::kRefused,
       1,
       "error: no"},
      // An asynchronous log line of 200 bytes before the refusal does not hide it.
      {"an asynchronous line before the refusal",
       [kLog](int n) { return n == 2 ? "log: " + kLog + "\r\nerror: bad speed\r\n#> " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kWritten, O::kRefused, O::kNotSent},
       ExchangeStop::kRefused,
       3,
       "error: bad speed"},
      {"the word in capitals",
       [](int n) { return n == 3 ? "ERROR\r\n#> " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kWritten, O::kWritten, O::kRefused},
       ExchangeStop::kRefused,
       4,
       "ERROR"},
      // DHCP's first line was confirmed: the converter holds part of it, which a refusal of the second
      // does not undo.
      {"DHCP's second line refused",
       [](int n) { return n == 1 ? "error: dhcp\r\n#> " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kUnconfirmed, O::kNotSent, O::kNotSent},
       ExchangeStop::kRefused,
       2,
       "error: dhcp"},
      // A reply without its prompt is no confirmation, and the later lines are not sent: here DHCP's
      // second line's, after its first was confirmed.
      {"no prompt",
       [](int n) { return n == 1 ? "" : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kUnconfirmed, O::kNotSent, O::kNotSent},
       ExchangeStop::kUnconfirmed,
       2},
      {"bytes no console prints",
       [](int n) { return n == 2 ? "\x01\x02#> " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kWritten, O::kUnconfirmed, O::kNotSent},
       ExchangeStop::kUnconfirmed,
       3},
      // Logged out meanwhile: the line went in as a user name.
      {"a password prompt",
       [](int n) { return n == 0 ? "password: " : "#> "; },
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kUnconfirmed, O::kNotSent, O::kNotSent},
       ExchangeStop::kLoggedOut,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    backend_.SetLineResponder(kPort, EchoAnd(c.answer));
    const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
    EXPECT_EQ(result.settings, c.outcomes);
    EXPECT_EQ(result.stop, c.stop);
    EXPECT_EQ(result.refusal, c.refusal);
    std::size_t set_lines = 0;
    for (const Bytes& line : WrittenLines()) {
      set_lines += line.starts_with("set ") ? 1 : 0;
    }
    EXPECT_EQ(set_lines, c.lines);
    EXPECT_TRUE(backend_.IsOpen(kPort));
  }
}

TEST_F(ConsoleExchangeTest, TheWordInTheEchoOrBeforeItIsNoRefusal) {
  backend_.SetLineResponder(kPort, [](const Bytes& line) -> Reply {
    // A line the console logged before the echo says "error"; the echo of "ia" carries it too.
    return "\r\n[log] link error counters reset\r\n" + line.substr(0, line.size() - 1) + "\r\n#> ";
  });
  usb::ConfigSelection selection = DhcpOnSelection();
  const usb::WriteResult result = Exchange().WriteConfiguration(selection);
  EXPECT_TRUE(result.Complete());
  EXPECT_EQ(result.stop, ExchangeStop::kNone);
}

TEST_F(ConsoleExchangeTest, ALogoutBetweenTheReadAndTheWriteStopsItAtItsFirstLine) {
  sim::ConsoleOptions options;
  options.logged_in = true;
  SimulatedConsole console(backend_, kPort, options);
  const sim::ConsoleSettings before = console.session().Settings();
  console.session().InjectFault({sim::ConsoleFaultKind::kLogout, "set"});
  const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
  EXPECT_EQ(result.stop, ExchangeStop::kLoggedOut);
  EXPECT_EQ(result.Of(usb::Setting::kDhcp), SettingOutcome::kUnconfirmed);
  EXPECT_EQ(result.Of(usb::Setting::kProfile), SettingOutcome::kNotSent);
  EXPECT_EQ(console.session().Settings(), before);
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin)
      << "left at its login, not at a password prompt";
  EXPECT_EQ(link_.console, ConsoleState::kLoginPrompt);
}

// A byte write that fails mid-line ends the exchange: no more bytes, not even a line end.
TEST_F(ConsoleExchangeTest, AFailedByteWriteEndsEverythingAndSaysALineMayBeHalfTyped) {
  backend_.SetLineResponder(kPort, EchoAnd([](int) { return "#> "; }));
  const std::size_t first_line = std::string("set network static=off\n").size();
  backend_.FailNth(kPort, Op::kWrite, static_cast<int>(first_line) + 6);  // the 6th byte of the second line
  const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
  EXPECT_EQ(result.stop, ExchangeStop::kLinkFailure);
  EXPECT_TRUE(result.failure.half_typed_line);
  EXPECT_EQ(result.Of(usb::Setting::kDhcp), SettingOutcome::kUnconfirmed);
  EXPECT_EQ(result.Of(usb::Setting::kEthernetSpeed), SettingOutcome::kNotSent);
  EXPECT_EQ(backend_.Written(kPort), "set network static=off\nset n") << "nothing after the failed byte";
  EXPECT_EQ(WriteCalls().size(), first_line + 6);
  EXPECT_FALSE(backend_.IsOpen(kPort));
  EXPECT_EQ(link_.hDevice, 0u);
}

TEST_F(ConsoleExchangeTest, AWriteThatFailsBeforeALinesFirstByteSaysWhatTheConverterHas) {
  // Which write call fails: the first byte of a setting's first line leaves that setting unsent; the
  // first byte of DHCP's second line leaves DHCP half written (its first line was confirmed).
  const int first_line = static_cast<int>(std::string("set network static=off\n").size());
  const int second_line = static_cast<int>(std::string("set network dhcp=on\n").size());
  struct Case {
    const char* name;
    int failing_write;
    SettingOutcome dhcp;
    SettingOutcome speed;
  };
  for (const Case& c :
       {Case{"the first byte of DHCP's first line", 1, SettingOutcome::kNotSent, SettingOutcome::kNotSent},
        Case{"the first byte of DHCP's second line", first_line + 1, SettingOutcome::kUnconfirmed,
             SettingOutcome::kNotSent},
        Case{"the first byte of the speed's line", first_line + second_line + 1, SettingOutcome::kWritten,
             SettingOutcome::kNotSent}}) {
    SCOPED_TRACE(c.name);
    if (link_.hDevice == 0) {
      ASSERT_EQ(UsbOpenSelectedDevice(link_, kPortEntry), FT_OK);
    }
    link_.console = ConsoleState::kCommandPrompt;
    backend_.ClearRecords(kPort);
    backend_.SetLineResponder(kPort, EchoAnd([](int) { return "#> "; }));
    backend_.FailNth(kPort, Op::kWrite, c.failing_write);
    const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
    EXPECT_EQ(result.stop, ExchangeStop::kLinkFailure);
    EXPECT_FALSE(result.failure.half_typed_line);
    EXPECT_EQ(result.Of(usb::Setting::kDhcp), c.dhcp);
    EXPECT_EQ(result.Of(usb::Setting::kEthernetSpeed), c.speed);
    EXPECT_EQ(result.Of(usb::Setting::kProfile), SettingOutcome::kNotSent);
    EXPECT_EQ(link_.hDevice, 0u);
  }
}

TEST_F(ConsoleExchangeTest, AStopRequestEndsAWriteBetweenSettingsNeverBetweenTheTwoDhcpLines) {
  backend_.SetLineResponder(kPort, EchoAnd([](int) { return "#> "; }));
  stop_ = [this] { return !WrittenLines().empty(); };
  const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
  EXPECT_EQ(result.stop, ExchangeStop::kStopped);
  EXPECT_EQ(result.Of(usb::Setting::kDhcp), SettingOutcome::kWritten) << "both of its lines";
  EXPECT_EQ(result.Of(usb::Setting::kEthernetSpeed), SettingOutcome::kNotSent);
  EXPECT_EQ(WrittenLines().size(), 2u);
}

TEST_F(ConsoleExchangeTest, AnUnknownStateIsAskedWithAnEmptyLineBeforeTheFirstSetLine) {
  link_.console = ConsoleState::kUnknown;
  backend_.ReplyToLines(kPort, {"\r\nLogin incorrect\r\n\r\nlogin: "});
  const usb::WriteResult result = Exchange().WriteConfiguration(DhcpOnSelection());
  EXPECT_EQ(result.stop, ExchangeStop::kLoggedOut);
  EXPECT_EQ(WrittenLines(), std::vector<Bytes>{kProbeLine}) << "no set line reaches a login prompt";
  EXPECT_EQ(result.Of(usb::Setting::kDhcp), SettingOutcome::kNotSent);
}

// ---- Read ---------------------------------------------------------------------------------------------

TEST_F(ConsoleExchangeTest, AReadTakesValuesOnlyInTheirExactFormAndNamesWhatItMissed) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::vector<usb::Setting> missing;
    ExchangeStop stop = ExchangeStop::kNone;
    Bytes waiting = "";  // in the receive queue before the first line
  };
  const Bytes network =
      "show network\r\n   ipaddress : 10.0.0.7\r\n   submask : 255.255.255.0\r\n"
      "   gateway : 10.0.0.1\r\n   dhcp : off\r\n#> ";
  const Bytes ethernet = "show ethernet\r\n   Speed : 100 Mbit/s (set to 100)\r\n#> ";
  const Bytes profile = "show prof\r\n    1     tcp_sockets\r\n#> ";
  using S = usb::Setting;
  const std::vector<Case> cases = {
      {"all six", {network, ethernet, profile}, {}},
      {"an address with a leading zero and one out of range",
       {"show network\r\n ipaddress : 010.1.0.10\r\n submask : 255.255.255.0\r\n gateway : 10.0.0.300\r\n"
        " dhcp : off\r\n#> ",
        ethernet, profile},
       {S::kIp, S::kGateway}},
      {"bytes no console prints",
       {network.substr(0, 30) + "\x7f" + network.substr(30), kAtPrompt, ethernet, profile},
       {S::kIp, S::kSubmask, S::kGateway, S::kDhcp}},
      // The parsers end a value at its carriage return: a console that ends its lines with LF alone
      // gives nothing that can be read, and says so.
      {"line feeds only",
       {"show network\n ipaddress : 10.0.0.7\n dhcp : off\n#> ", ethernet, profile},
       {S::kIp, S::kSubmask, S::kGateway, S::kDhcp}},
      // Cut off before its prompt: nothing of it counts, and the next step asks where the console is.
      {"a reply without its prompt",
       {network, "show ethernet\r\n   Speed : (set to 100)\r\n", kAtPrompt, profile},
       {S::kEthernetSpeed}},
      {"logged out meanwhile",
       {network, "show ethernet\r\npassword: ", kAtLogin},
       {S::kEthernetSpeed, S::kProfile},
       ExchangeStop::kLoggedOut},
      // The tail of an earlier reply is no part of the next one.
      {"an earlier reply's bytes waiting",
       {network, ethernet, profile},
       {},
       ExchangeStop::kNone,
       "show network\r\n   ipaddress : 10.9.9.9\r\n   dhcp : on\r\n#> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    if (!c.waiting.empty()) {
      backend_.Deliver(kPort, c.waiting);
    }
    backend_.ReplyToLines(kPort, c.replies);
    const usb::ConfigRead read = Exchange().ReadConfiguration();
    EXPECT_EQ(read.Missing(), c.missing);
    EXPECT_EQ(read.Complete(), c.missing.empty());
    EXPECT_EQ(read.stop, c.stop);
    if (read.Read(S::kIp)) {
      EXPECT_EQ(read.values.ip, "10.0.0.7");
    } else {
      EXPECT_EQ(read.values.ip, "") << "never reshaped into another address";
    }
    if (read.Read(S::kEthernetSpeed)) {
      EXPECT_EQ(read.values.ethernet_speed, 2);
    } else {
      EXPECT_EQ(read.values.ethernet_speed, -1);
    }
  }
}

// ---- Information queries and the restart --------------------------------------------------------------

TEST_F(ConsoleExchangeTest, AQueryListsItsReplyOrSaysWhyNot) {
  struct Case {
    const char* name;
    Reply reply;
    usb::InfoOutcome outcome;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"listed",
       "display device\r\n\r\nDevice information:\r\n   Product : Digi\r\n#> ",
       usb::InfoOutcome::kListed,
       {" ", " ", " Device information:", "    Product : Digi"}},
      {"Error inside a longer word", "display device\r\nRx Errors : 0\r\n#> ", usb::InfoOutcome::kError, {}},
      {"bytes no console prints", "display device\r\n\x02\x03#> ", usb::InfoOutcome::kUnconfirmed, {}},
      {"logged out", "display device\r\npassword: ", usb::InfoOutcome::kLoggedOut, {}},
      {"logged out, without an echo", "\r\nlogin: ", usb::InfoOutcome::kLoggedOut, {}},
      {"silence", Reply::Silence(), usb::InfoOutcome::kUnconfirmed, {}},
      {"neither the echo nor the prompt", "\r\n[log] link up\r\n", usb::InfoOutcome::kUnconfirmed, {}},
      // A reply ends at the confirmed prompt: one cut off by its deadline is incomplete, nothing of it
      // listed.
      {"echoed, then no prompt by the deadline",
       "display device\r\n\r\nDevice information:\r\n   Product : Digi\r\n",
       usb::InfoOutcome::kUnconfirmed,
       {}},
      {"a prompt without the echo", "\r\nDevice information:\r\n#> ", usb::InfoOutcome::kUnconfirmed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    backend_.ReplyToLines(kPort, {c.reply, kAtLogin});
    const usb::InfoResult result = Exchange().RunInfoQuery(usb::kInfoQueries[0]);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.lines, c.lines);
  }
}

TEST_F(ConsoleExchangeTest, TheRestartIsRefusedByAnErrorLineAnywhereAfterItsEcho) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    usb::RestartOutcome outcome;
    long long elapsed_ms;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases = {
      // A restarting converter shows no prompt: the reply lasts a second past its last byte.
      {"restarting", {"boot action=r\r\nRebooting...\r\n"}, usb::RestartOutcome::kRestarting, 1000},
      {"refused at its prompt",
       {"boot action=r\r\n" + Bytes(300, '.') + "\r\nError: not permitted\r\n#> "},
       usb::RestartOutcome::kRefused,
       kQuietMs},
      {"silent", {}, usb::RestartOutcome::kUnconfirmed, 1000},
      // A boot log that runs on ends the reply at its short bound.
      {"a boot log for ever",
       {},
       usb::RestartOutcome::kRestarting,
       2000,
       [this] {
         backend_.SetLineResponder(kPort, [this](const Bytes& line) {
           if (line == "boot action=r\n") {
             backend_.Deliver(kPort, "boot action=r\r\n", std::chrono::milliseconds(0));
             for (int i = 0; i < 100; ++i) {
               backend_.Deliver(kPort, "[boot] step\r\n", std::chrono::milliseconds(300 * i));
             }
           }
           return Reply::Silence();
         });
       }},
      {"line noise", {"boot action=r\r\n\x05\x06"}, usb::RestartOutcome::kUnconfirmed, 1000},
      // Without the echo of the line nothing shows that it went in.
      {"a bare prompt", {"#> "}, usb::RestartOutcome::kUnconfirmed, kQuietMs},
      {"a line of the console's own", {"\r\n[log] link up\r\n"}, usb::RestartOutcome::kUnconfirmed, 1000},
      {"a failed byte",
       {},
       usb::RestartOutcome::kLinkFailure,
       1000,
       [this] { backend_.FailNth(kPort, Op::kWrite, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    backend_.ReplyToLines(kPort, c.replies);
    c.arrange();
    const clock::TimePoint start = clock::Now();
    const usb::RestartResult result = Exchange().Restart();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(MillisecondsSince(start), c.elapsed_ms);
    if (c.outcome == usb::RestartOutcome::kLinkFailure) {
      EXPECT_TRUE(result.failure.half_typed_line);
      EXPECT_EQ(backend_.Written(kPort), "boot");
    }
  }
}

// ---- The log ------------------------------------------------------------------------------------------

// The password and its echo, split between reads, in a banner or cut short, never reach the log.
TEST_F(ConsoleExchangeTest, ThePasswordNeverReachesTheLog) {
  const std::vector<std::vector<Bytes>> echoes = {
      {"Tajne!23\r\n#> "},
      {"Taj", "ne!23\r\n#> "},
      {"T", "a", "j", "n", "e", "!", "2", "3", "\r\n", "#> "},
      {"Tajn\r\n#> "},
      {"\r\nWelcome, Tajne!23 is not safe\r\n#> "},
      {"\r\nTajne!2", "3\r\n#> "},
  };
  for (const std::vector<Bytes>& pieces : echoes) {
    SCOPED_TRACE(testing::PrintToString(pieces));
    OpenLink();
    link_.console = ConsoleState::kLoginPrompt;
    backend_.SetLineResponder(kPort, [&](const Bytes& line) -> Reply {
      if (line == kPasswordLine) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          backend_.Deliver(kPort, pieces[i], std::chrono::milliseconds(5 * i));
        }
        return Reply::Silence();
      }
      return "kt4\r\npassword: ";
    });
    {
      usb::ConsoleExchange exchange = Exchange();
      EXPECT_EQ(exchange.Login().outcome, usb::LoginOutcome::kLoggedIn);
    }
    ExpectNoPasswordInTheLog();
  }
  // A user name that holds the password, or is it.
  for (const char* user : {"serwis-Tajne!23", kPassword}) {
    SCOPED_TRACE(user);
    OpenLink();
    link_.console = ConsoleState::kLoginPrompt;
    link_.strUser = user;
    backend_.ReplyToLines(kPort, {std::string(user) + "\r\npassword: ", kAtPrompt});
    EXPECT_EQ(Exchange().Login().outcome, usb::LoginOutcome::kLoggedIn);
    ExpectNoPasswordInTheLog();
    EXPECT_EQ(LogTexts().front(), usb::MaskSecret(user, kPassword)) << "the user name's line, masked";
  }
}

// A query whose write or read fails is a link failure with the system's error, never a list: the link
// is closed and nothing of the reply is given.
TEST_F(ConsoleExchangeTest, AQueryWhoseWriteOrReadFailsIsALinkFailure) {
  struct Case {
    const char* name;
    Op op;
    int nth;
    bool half_typed_line;
  };
  for (const Case& c : {Case{"write", Op::kWrite, 4, true}, Case{"read", Op::kRead, 1, false}}) {
    SCOPED_TRACE(c.name);
    OpenLink();
    backend_.ReplyToLines(kPort, {"display device\r\nDevice information:\r\n#> "});
    backend_.FailNth(kPort, c.op, c.nth, EIO);
    const usb::InfoResult result = Exchange().RunInfoQuery(usb::kInfoQueries[0]);
    EXPECT_EQ(result.outcome, usb::InfoOutcome::kLinkFailure);
    EXPECT_THAT(result.lines, IsEmpty());
    EXPECT_NE(result.failure.status, FT_OK);
    EXPECT_EQ(result.failure.system_error, EIO);
    EXPECT_EQ(result.failure.half_typed_line, c.half_typed_line);
    EXPECT_FALSE(backend_.IsOpen(kPort));
    EXPECT_EQ(link_.hDevice, 0u);
  }
}

}  // namespace
}  // namespace kt4::tests
