#include "sim/console_emulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace kt4::sim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A liveness limit only: every wait below ends as soon as what it waits for has come.
constexpr auto kLimit = 10s;

// ---- The program's side: the terminal opened as the program opens its port, raw, read and written
// ---- without blocking.

class Port {
 public:
  explicit Port(const std::string& path, bool make_raw = true) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0 && make_raw) {
      termios mode{};
      ::tcgetattr(fd_, &mode);
      ::cfmakeraw(&mode);
      ::tcsetattr(fd_, TCSANOW, &mode);
    }
  }
  ~Port() { Close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // One write for the whole line, or one byte per write as the program sends its commands.
  bool Write(std::string_view bytes, bool bytewise = false) {
    const std::size_t step = bytewise ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      if (::write(fd_, bytes.data() + at, std::min(step, bytes.size() - at)) !=
          static_cast<ssize_t>(std::min(step, bytes.size() - at))) {
        return false;
      }
    }
    return true;
  }

  // Reads until `done` holds for what has arrived, the far end hangs up or the limit passes.
  std::string ReadWhileNot(const std::function<bool(const std::string&)>& done) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!done(received)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char buffer[8192];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hung_up_ = true;
        break;
      }
    }
    return received;
  }
  std::string ReadUntilEnding(std::string_view ending) {
    return ReadWhileNot([&](const std::string& r) { return r.ends_with(ending); });
  }
  std::string ReadCount(std::size_t count) {
    return ReadWhileNot([&](const std::string& r) { return r.size() >= count; });
  }
  // True once a read has met the far end's hang-up (end of file or a failure).
  bool HungUp() {
    ReadWhileNot([&](const std::string&) { return hung_up_; });
    return hung_up_;
  }

 private:
  int fd_ = -1;
  bool hung_up_ = false;
};

// ---- The program's reading of replies, written out from its rules: positions count from 0, a search
// ---- from a negative position or beyond the end finds nothing.

long Find(const std::string& text, std::string_view what, long from) {
  if (from < 0 || from > static_cast<long>(text.size())) {
    return -1;
  }
  const auto at = text.find(what, static_cast<std::size_t>(from));
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

// "show network": the run after the colon from the first space to the next space or the line's end.
std::string NetworkField(const std::string& reply, std::string_view keyword) {
  const std::string text = "show network" + reply;
  const long k = Find(text, keyword, 0);
  const long c = Find(text, ":", k);
  const long e = Find(text, "\r", c);
  if (k < 0 || c < 0 || e < 0) {
    return "";
  }
  std::string run;
  int spaces = 0;
  for (long i = c + 1; i < e; ++i) {
    spaces += text[static_cast<std::size_t>(i)] == ' ' ? 1 : 0;
    if (spaces == 1) {
      run.push_back(text[static_cast<std::size_t>(i)]);
    }
  }
  return run.empty() ? "" : run.substr(1);
}

// "show ethernet": what follows "set to " on the "Speed" line, spaces left out.
std::string SpeedWord(const std::string& reply) {
  const std::string text = "show ethernet" + reply;
  const long s = Find(text, "Speed", 0);
  const long t = Find(text, "set to", s);
  const long e = Find(text, "\r", t);
  std::string word;
  for (long i = t + 7; t >= 0 && e >= 0 && i < e; ++i) {
    if (text[static_cast<std::size_t>(i)] != ' ') {
      word.push_back(text[static_cast<std::size_t>(i)]);
    }
  }
  return word;
}

// "show prof": five characters after the space that follows the first "1", to the line's end.
std::string ProfileWord(const std::string& reply) {
  const std::string text = "show profile" + reply;
  const long c = Find(text, "1", 0);
  const long d = Find(text, " ", c);
  const long e = Find(text, "\r", d);
  if (c < 0 || d < 0 || e < 0 || d + 5 > e) {
    return "";
  }
  return text.substr(static_cast<std::size_t>(d + 5), static_cast<std::size_t>(e - d - 5));
}

// The information dialog's list: from position 14, each carriage return ends a line that starts two
// bytes after the previous one; a space goes in front.
std::vector<std::string> ListedLines(const std::string& reply) {
  std::vector<std::string> lines;
  long previous = 14;
  long cr = Find(reply, "\r", 14);
  while (cr >= 0) {
    std::string line = " ";
    if (cr >= previous + 3) {
      line +=
          reply.substr(static_cast<std::size_t>(previous + 2), static_cast<std::size_t>(cr - previous - 2));
    }
    lines.push_back(line);
    previous = cr;
    cr = Find(reply, "\r", cr + 1);
  }
  return lines;
}

// A set command fails on "error" in bytes 20 to 189 of its reply.
bool SetRefused(const std::string& reply) {
  return reply.size() > 20 && reply.substr(20, 170).find("error") != std::string::npos;
}
// The reboot fails on "Error" in its first 170 bytes, an information query on "Error" anywhere.
bool RebootFailed(const std::string& reply) {
  return reply.substr(0, 170).find("Error") != std::string::npos;
}
bool QueryFailed(const std::string& reply) {
  return reply.find("Error") != std::string::npos;
}

// The program's lines, byte for byte.
const std::string kProbe("\0\r", 2);
std::string UserLine(const std::string& user) {
  return user + '\0' + '\r';
}
std::string PasswordLine(const std::string& password) {
  return password + '\r';
}
const std::string kLogout("exit\0\r", 6);
std::string Command(const std::string& text) {
  return text + '\n';
}

const std::string kLoginIncorrectReply = "\r\nLogin incorrect\r\n\r\nlogin: ";
const std::string kPromptReply = "\r\n#> ";

ConsoleFault Fault(ConsoleFaultKind kind, std::string prefix = {}, std::optional<unsigned> replies = 1) {
  ConsoleFault fault;
  fault.kind = kind;
  fault.prefix = std::move(prefix);
  fault.replies = replies;
  return fault;
}

class ConsoleTest : public ::testing::Test {
 public:
  void TearDown() override { clock::SetSpeedup(1.0); }

  void StartConsole(ConsoleOptions options = {}) {
    console_ = std::make_unique<ConsoleEmulator>(std::move(options));
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
    port_ = std::make_unique<Port>(console_->SlavePath());
    ASSERT_TRUE(port_->IsOpen()) << console_->SlavePath();
  }
  void StartLoggedIn(ConsoleOptions options = {}) {
    options.logged_in = true;
    StartConsole(std::move(options));
  }

  // Writes a line and reads its reply up to the end the reply must have.
  std::string Exchange(const std::string& line, std::string_view ending, bool bytewise = false) {
    EXPECT_TRUE(port_->Write(line, bytewise));
    return port_->ReadUntilEnding(ending);
  }
  std::string Run(const std::string& command) { return Exchange(Command(command), "#> ", true); }

  std::unique_ptr<ConsoleEmulator> console_;
  std::unique_ptr<Port> port_;
};

// ---- The terminal

TEST_F(ConsoleTest, TerminalIsRawBeforeTheProgramSetsItUp) {
  StartConsole();
  Port untouched(console_->SlavePath(), /*make_raw=*/false);
  ASSERT_TRUE(untouched.IsOpen());
  termios mode{};
  ASSERT_EQ(::tcgetattr(untouched.fd(), &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  port_->Close();

  // No line discipline turns the carriage returns into line feeds either way.
  ASSERT_TRUE(untouched.Write(UserLine("kt4")));
  EXPECT_EQ(untouched.ReadUntilEnding("password: "), "kt4\r\npassword: ");
  ASSERT_TRUE(untouched.Write(PasswordLine("kt4sim")));
  EXPECT_EQ(untouched.ReadUntilEnding("#> "), kPromptReply);
}

TEST_F(ConsoleTest, AdapterEntryPublishesTheTerminalAsTheProgramsAdapter) {
  StartConsole();
  EXPECT_TRUE(std::regex_match(console_->AdapterEntry(),
                               std::regex(R"(/dev/pts/\d+\|KT4 USB \(kt4sim\)\|0403:6009)")))
      << console_->AdapterEntry();
  EXPECT_EQ(console_->AdapterEntry().substr(0, console_->SlavePath().size()), console_->SlavePath());
}

TEST_F(ConsoleTest, ProgramClosesThePortAndConnectsAgain) {
  StartLoggedIn();
  EXPECT_EQ(Exchange(kProbe, "#> "), kPromptReply);
  port_->Close();
  // Output sent while nobody has the port open waits in the terminal, as in an adapter's buffer.
  Port again(console_->SlavePath());
  ASSERT_TRUE(again.IsOpen());
  ASSERT_TRUE(again.Write(kProbe));
  EXPECT_EQ(again.ReadUntilEnding("#> "), kPromptReply);
  EXPECT_TRUE(console_->LoggedIn());
  EXPECT_TRUE(console_->Running());
}

// ---- Login, probe and logout

TEST_F(ConsoleTest, LoginAcceptsOnlyTheRightNameAndPasswordAsBytes) {
  struct Case {
    const char* what;
    std::string user_option, password_option;  // UTF-8
    std::string user_line, password_line;      // as sent: Windows-1250
    bool accepted;
  };
  const std::vector<Case> cases{
      {"right name and password", "kt4", "kt4sim", UserLine("kt4"), PasswordLine("kt4sim"), true},
      {"wrong password", "kt4", "kt4sim", UserLine("kt4"), PasswordLine("kt4sin"), false},
      {"password in other case", "kt4", "kt4sim", UserLine("kt4"), PasswordLine("KT4SIM"), false},
      {"wrong user", "kt4", "kt4sim", UserLine("root"), PasswordLine("kt4sim"), false},
      {"password prefix", "kt4", "kt4sim", UserLine("kt4"), PasswordLine("kt4"), false},
      {"Polish letters in Windows-1250", "łódź", "zażółć",
       UserLine("\xB3\xF3"
                "d\x9F"),
       PasswordLine("za\xBF\xF3\xB3\xE6"), true},
      {"Polish letters sent as UTF-8", "łódź", "zażółć", UserLine("łódź"), PasswordLine("zażółć"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleOptions options;
    options.user = c.user_option;
    options.password = c.password_option;
    StartConsole(options);
    const std::string name = c.user_line.substr(0, c.user_line.size() - 2);
    EXPECT_EQ(Exchange(c.user_line, "password: "), name + "\r\npassword: ");
    const std::string reply = Exchange(c.password_line, c.accepted ? "#> " : "login: ");
    if (c.accepted) {
      // The program takes exactly five bytes holding "#>" as success.
      EXPECT_EQ(reply, "\r\n#> ");
      EXPECT_EQ(reply.size(), 5u);
    } else {
      EXPECT_EQ(reply, kLoginIncorrectReply);
    }
    EXPECT_EQ(console_->LoggedIn(), c.accepted);
  }
}

// A module may greet a login with a banner, or echo the password as it is typed: both come before the
// prompt, which still ends the reply. The record and the log never keep the password.
TEST_F(ConsoleTest, ABannerAndAnEchoedPasswordComeBeforeThePrompt) {
  struct Case {
    const char* what;
    std::vector<std::string> banner;
    bool echo;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"neither", {}, false, "\r\n#> "},
      {"banner",
       {"Last login: Mon Jan  5 10:21:07", "Witaj w KT4"},
       false,
       "\r\nLast login: Mon Jan  5 10:21:07\r\nWitaj w KT4\r\n#> "},
      {"echo", {}, true, "kt4sim\r\n#> "},
      {"echo and banner", {"Welcome"}, true, "kt4sim\r\nWelcome\r\n#> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> logged;
    std::mutex log_mutex;
    ConsoleOptions options;
    options.login_banner = c.banner;
    options.echo_password = c.echo;
    options.log = [&](const std::string& line) {
      std::lock_guard lock(log_mutex);
      logged.push_back(line);
    };
    StartConsole(options);
    Exchange(UserLine("kt4"), "password: ");
    EXPECT_EQ(Exchange(PasswordLine("kt4sim"), "#> "), c.reply);
    EXPECT_TRUE(console_->LoggedIn());
    console_->Stop();
    EXPECT_TRUE(console_->Lines().at(1).redacted);
    std::lock_guard lock(log_mutex);
    for (const std::string& line : logged) {
      EXPECT_EQ(line.find("kt4sim"), std::string::npos) << line;
    }
  }
  // A wrong password gets no banner.
  ConsoleOptions options;
  options.login_banner = {"Welcome"};
  StartConsole(options);
  Exchange(UserLine("kt4"), "password: ");
  EXPECT_EQ(Exchange(PasswordLine("zle"), "login: "), kLoginIncorrectReply);
}

TEST_F(ConsoleTest, ProbeTellsWhetherTheConsoleIsLoggedIn) {
  struct Case {
    const char* what;
    std::function<void(ConsoleTest&)> bring;
    std::string reply;
    bool logged_in;
  };
  const std::vector<Case> cases{
      {"at login: an empty name is refused at once", [](ConsoleTest&) {}, kLoginIncorrectReply, false},
      {"at password: an empty password fails the login",
       [](ConsoleTest& t) { t.Exchange(UserLine("kt4"), "password: "); }, kLoginIncorrectReply, false},
      {"at the prompt: an empty command", [](ConsoleTest& t) { t.console_->SetLoggedIn(true); }, kPromptReply,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartConsole();
    c.bring(*this);
    const std::string reply = Exchange(kProbe, c.logged_in ? "#> " : "login: ");
    EXPECT_EQ(reply, c.reply);
    // The program's reading: "Login incorrect" means not logged in, else "#>" means logged in.
    EXPECT_EQ(reply.find("Login incorrect") == std::string::npos && reply.find("#>") != std::string::npos,
              c.logged_in);
    EXPECT_EQ(console_->LoggedIn(), c.logged_in);
  }
}

TEST_F(ConsoleTest, LogoutReturnsToTheLoginStageAndIsRecorded) {
  StartConsole();
  Exchange(UserLine("kt4"), "password: ");
  Exchange(PasswordLine("kt4sim"), "#> ");
  const std::string reply = Exchange(kLogout, "login: ");
  EXPECT_EQ(reply, "exit\r\n\r\nlogin: ");
  EXPECT_NE(reply.find("login"), std::string::npos);
  EXPECT_EQ(console_->Stage(), ConsoleStage::kLogin);

  const auto lines = console_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].stage, ConsoleStage::kLogin);
  EXPECT_EQ(lines[0].text, "kt4");
  EXPECT_EQ(lines[0].end, '\r');
  // The password is never kept, only its length.
  EXPECT_EQ(lines[1].stage, ConsoleStage::kPassword);
  EXPECT_TRUE(lines[1].redacted);
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[1].length, 6u);
  EXPECT_EQ(lines[2].stage, ConsoleStage::kCommand);
  EXPECT_EQ(lines[2].text, "exit");
}

TEST_F(ConsoleTest, PasswordTypedAtThePromptIsNotKeptEither) {
  StartLoggedIn();
  Run("kt4sim");
  const auto lines = console_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].redacted);
  EXPECT_EQ(lines[0].text, "");
}

// ---- Line editing

TEST_F(ConsoleTest, LineEditingEchoesAsATerminalDoes) {
  struct Case {
    const char* what;
    std::string typed;
    std::string reply;
    std::string line;  // as recorded
  };
  const std::string long_word(300, 'x');
  const std::vector<Case> cases{
      {"a command ended by a line feed", "show prof\n", "", "show prof"},
      {"CR LF ends one line", "\r\n", "\r\n#> ", ""},
      {"NULs are no characters", "sh\0ow prof\0\n"s, "", "show prof"},
      {"backspace and delete erase", "shox\bw proff\x7f\n", "", "show prof"},
      {"other control characters are dropped", "sh\x1bow\t prof\n", "", "show prof"},
      {"a line longer than the console takes is cut, with a bell", long_word + "\n",
       std::string(kMaxLineLength, 'x') + std::string(300 - kMaxLineLength, '\a') +
           "\r\nSyntax error: unknown command \"" + std::string(kMaxLineLength, 'x') + "\"\r\n#> ",
       std::string(kMaxLineLength, 'x')},
  };
  StartLoggedIn();
  const std::string show_prof = Run("show prof");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_->ClearLines();
    const std::string reply = Exchange(c.typed, "#> ", true);
    if (c.reply.empty()) {
      // Same reply as the clean command, apart from the echo of the editing.
      EXPECT_TRUE(reply.ends_with(show_prof.substr(std::string("show prof").size()))) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    ASSERT_EQ(console_->Lines().size(), 1u);
    EXPECT_EQ(console_->Lines()[0].text, c.line);
  }
  EXPECT_EQ(Exchange("shox\bw\n", "#> "), "shox\b \bw\r\nSyntax error: missing argument\r\n#> ");
}

// ---- Commands

TEST_F(ConsoleTest, SetThenShowReportsEachSettingAsTheProgramReadsIt) {
  struct Case {
    std::string set;
    std::string show;
    std::function<std::string(const std::string&)> read;
    std::string expected;
  };
  auto field = [](const char* keyword) {
    return [keyword](const std::string& r) { return NetworkField(r, keyword); };
  };
  std::vector<Case> cases{
      {"set network ip=10.0.0.7", "show network", field("ipaddress"), "10.0.0.7"},
      {"set network submask=255.255.255.0", "show network", field("submask"), "255.255.255.0"},
      // An empty gateway means none: the lone double quote the program sends for it, or a quoted nothing.
      {"set network gateway=\"", "show network", field("gateway"), "0.0.0.0"},
      {"set network gateway=10.0.0.9", "show network", field("gateway"), "10.0.0.9"},
      {"set network gateway=\"\"", "show network", field("gateway"), "0.0.0.0"},
      {"set network gateway=10.0.0.1", "show network", field("gateway"), "10.0.0.1"},
      {"set network static=off", "show network", field("static"), "off"},
      {"set network dhcp=on", "show network", field("dhcp"), "on"},
      {"set network dhcp=off", "show network", field("dhcp"), "off"},
      {"set ethernet speed=10", "show ethernet", SpeedWord, "10)"},
      {"set ethernet speed=100", "show ethernet", SpeedWord, "100)"},
      {"set ethernet speed=auto", "show ethernet", SpeedWord, "auto)"},
  };
  for (std::size_t p = 0; p < kSerialProfileCount; ++p) {
    const std::string keyword = ProfileKeyword(static_cast<SerialProfile>(p));
    cases.push_back({"set profile profile=" + keyword, "show prof", ProfileWord, keyword});
  }
  StartLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const std::string reply = Run(c.set);
    EXPECT_EQ(reply, c.set + "\r\n#> ");
    EXPECT_FALSE(SetRefused(reply));
    EXPECT_EQ(c.read(Run(c.show)), c.expected);
  }
  ConsoleSettings expected;
  expected.ip = MakeIpv4(10, 0, 0, 7);
  expected.submask = MakeIpv4(255, 255, 255, 0);
  expected.gateway = MakeIpv4(10, 0, 0, 1);
  expected.static_ip = false;
  expected.dhcp = false;
  expected.speed = EthernetSpeed::kAuto;
  expected.profile = SerialProfile::kPpp;
  EXPECT_EQ(console_->Settings(), expected);
}

TEST_F(ConsoleTest, ReadRepliesCarryTheStartingSettings) {
  ConsoleOptions options;
  options.settings.ip = MakeIpv4(192, 168, 7, 20);
  options.settings.submask = MakeIpv4(255, 255, 255, 0);
  options.settings.gateway = MakeIpv4(192, 168, 7, 1);
  options.settings.dhcp = true;
  options.settings.static_ip = false;
  options.settings.speed = EthernetSpeed::k100;
  options.settings.profile = SerialProfile::kRealPort;
  StartLoggedIn(options);
  const std::string network = Run("show network");
  EXPECT_EQ(NetworkField(network, "ipaddress"), "192.168.7.20");
  EXPECT_EQ(NetworkField(network, "submask"), "255.255.255.0");
  EXPECT_EQ(NetworkField(network, "gateway"), "192.168.7.1");
  EXPECT_EQ(NetworkField(network, "dhcp"), "on");
  EXPECT_EQ(SpeedWord(Run("show ethernet")), "100)");
  EXPECT_EQ(ProfileWord(Run("show prof")), "realport");
}

TEST_F(ConsoleTest, CommandLineTakesAbbreviationsAndRefusesWhatItCannotDo) {
  struct Case {
    std::string line;
    std::string reply;  // after the echo
    bool changes;       // whether the settings change
  };
  const std::vector<Case> cases{
      {"se net ip=10.1.2.3", "#> ", true},
      {"set network ip=10.1.2.4 submask=255.0.0.0", "#> ", true},
      {"set profile profile=udp_socket", "#> ", true},
      {"set profile port=1 profile=ia", "#> ", true},
      {"SET NETWORK DHCP=ON", "#> ", true},
      // Only the gateway may be empty.
      {"set network ip=\"", "Syntax error: invalid value \"\" for \"ip\"\r\n#> ", false},
      {"set network submask=\"\"", "Syntax error: invalid value \"\" for \"submask\"\r\n#> ", false},
      {"set network static=\"", "Syntax error: invalid value \"\" for \"static\"\r\n#> ", false},
      {"set network ip=10.0.0.300", "Syntax error: invalid value \"10.0.0.300\" for \"ip\"\r\n#> ", false},
      {"set network ip=10.9.9.9 submask=x", "Syntax error: invalid value \"x\" for \"submask\"\r\n#> ",
       false},
      {"set network dhcp=o", "Syntax error: invalid value \"o\" for \"dhcp\"\r\n#> ", false},
      {"set network s=on", "Syntax error: ambiguous parameter \"s\"\r\n#> ", false},
      {"set network mtu=1500", "Syntax error: unknown parameter \"mtu\"\r\n#> ", false},
      {"set network ip", "Syntax error: missing value for \"ip\"\r\n#> ", false},
      {"set serial baudrate=9600", "Syntax error: unknown settings group \"serial\"\r\n#> ", false},
      {"set profile port=2", "Syntax error: invalid value \"2\" for \"port\"\r\n#> ", false},
      {"set ethernet speed=1000", "Syntax error: invalid value \"1000\" for \"speed\"\r\n#> ", false},
      {"set network", "Syntax error: missing parameters\r\n#> ", false},
      {"s network", "Syntax error: ambiguous command \"s\"\r\n#> ", false},
      {"show serial", "Syntax error: unknown argument \"serial\"\r\n#> ", false},
      {"show network now", "Syntax error: unexpected \"now\"\r\n#> ", false},
      {"boot action=factory", "Syntax error: invalid value \"factory\" for \"action\"\r\n#> ", false},
      {"boot", "Syntax error: missing parameter \"action\"\r\n#> ", false},
  };
  StartLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ConsoleSettings before = console_->Settings();
    const std::string reply = Run(c.line);
    EXPECT_EQ(reply, c.line + "\r\n" + c.reply);
    EXPECT_EQ(console_->Settings() != before, c.changes);
    // Every refusal of a set command is one that the program sees as one.
    if (c.line.starts_with("set")) {
      EXPECT_EQ(SetRefused(reply), !c.changes);
    }
  }
  EXPECT_EQ(console_->Settings().profile, SerialProfile::kIndustrialAutomation);
  EXPECT_EQ(console_->Reboots(), 0u);
}

TEST_F(ConsoleTest, InformationQueriesListAsTheProgramSplitsThem) {
  struct Case {
    std::string command;
    std::vector<std::string> listed;  // exactly, except a line starting with '~': a pattern
  };
  const std::vector<Case> cases{
      {"display device",
       {" ", " ", " Device information:", "    Product        : Digi Connect ME",
        "    MAC address    : 00:40:9D:00:00:01", "    Firmware       : Version 82000856_K1 05/12/2011",
        "    Serial ports   : 1", " "}},
      {"show ethernet",
       {" ", " Ethernet interface:", "    Link           : up",
        "    Speed          : 100 Mbit/s (set to auto)", "    Duplex         : full (set to auto)", " "}},
      {"show network",
       {" ", " Network configuration:", "    ipaddress      : 10.10.0.10", "    submask        : 255.255.0.0",
        "    gateway        : 10.10.0.1", "    static         : on", "    dhcp           : off", " "}},
      {"display uptime", {" ", " ", "~    Uptime         : 0 days, 00:00:\\d\\d", " "}},
      {"show permissions",
       {" ", " ", " Permissions of user kt4:", "    boot           : execute", "    display        : read",
        "    ethernet       : read-write", "    network        : read-write",
        "    profile        : read-write", " "}},
  };
  StartLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string reply = Run(c.command);
    EXPECT_TRUE(reply.starts_with(c.command + "\r\n"));
    EXPECT_FALSE(QueryFailed(reply));
    EXPECT_LT(reply.size(), 2000u);  // the dialog's buffer
    const auto listed = ListedLines(reply);
    ASSERT_EQ(listed.size(), c.listed.size()) << reply;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (c.listed[i].starts_with("~")) {
        EXPECT_TRUE(std::regex_match(listed[i], std::regex(c.listed[i].substr(1)))) << listed[i];
      } else {
        EXPECT_EQ(listed[i], c.listed[i]);
      }
    }
  }
}

TEST_F(ConsoleTest, RebootAnswersThenStaysSilentAndComesBackAtLogin) {
  ConsoleOptions options;
  options.reboot_silence = std::chrono::hours(1);
  StartLoggedIn(options);
  const std::string reply = Exchange(Command("boot action=r"), "...\r\n", true);
  EXPECT_EQ(reply, "boot action=r\r\nRebooting...\r\n");
  EXPECT_FALSE(RebootFailed(reply));
  EXPECT_EQ(console_->Reboots(), 1u);
  EXPECT_EQ(console_->Stage(), ConsoleStage::kRebooting);

  // Lines that reach a restarting module are recorded but answered by nothing.
  console_->ClearLines();
  ASSERT_TRUE(port_->Write(kProbe));
  ASSERT_TRUE(console_->WaitForLines(1, kLimit));
  EXPECT_EQ(console_->Lines()[0].stage, ConsoleStage::kRebooting);
  console_->SetLoggedIn(false);
  EXPECT_EQ(Exchange(kProbe, "login: "), kLoginIncorrectReply);
}

TEST_F(ConsoleTest, RebootSilenceEndsByItself) {
  ConsoleOptions options;
  options.reboot_silence = 200ms;
  StartLoggedIn(options);
  Exchange(Command("boot action=reset"), "...\r\n", true);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (console_->Stage() == ConsoleStage::kRebooting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(console_->Stage(), ConsoleStage::kLogin);
  EXPECT_EQ(Exchange(kProbe, "login: "), kLoginIncorrectReply);
}

// ---- Faults on demand

TEST_F(ConsoleTest, SilenceAndGarbageReplaceTheWholeOutputOfALine) {
  struct Case {
    ConsoleFaultKind kind;
    std::size_t bytes;  // that come back for the spoiled line
  };
  for (const Case& c :
       {Case{ConsoleFaultKind::kSilence, 0}, Case{ConsoleFaultKind::kGarbage, kGarbageReplyBytes}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    StartLoggedIn();
    console_->InjectFault(Fault(c.kind));
    ASSERT_TRUE(port_->Write(Command("set network ip=10.3.3.3"), true));
    // The console answers in order: whatever comes before the next probe's reply belongs to the line.
    ASSERT_TRUE(console_->WaitForLines(1, kLimit));
    ASSERT_TRUE(port_->Write(kProbe));
    const std::string received = port_->ReadUntilEnding(kPromptReply);
    ASSERT_EQ(received.size(), c.bytes + kPromptReply.size());
    for (std::size_t i = 0; i < c.bytes; ++i) {
      EXPECT_GE(static_cast<unsigned char>(received[i]), 0x80) << i;
    }
    // The console acted on the line all the same.
    EXPECT_EQ(console_->Settings().ip, MakeIpv4(10, 3, 3, 3));
  }
}

TEST_F(ConsoleTest, ErrorFaultRefusesTheLineWithTheWordTheProgramLooksFor) {
  struct Case {
    std::string line;
    std::string reply;  // after the echo
    std::function<bool(const std::string&)> failed;
  };
  const std::vector<Case> cases{
      {"set network static=on", "Configuration error: setting refused (simulated fault)\r\n#> ", SetRefused},
      {"display device", "Error: command failed (simulated fault)\r\n#> ", QueryFailed},
      {"show permissions", "Error: command failed (simulated fault)\r\n#> ", QueryFailed},
      {"boot action=r", "Error: command failed (simulated fault)\r\n#> ", RebootFailed},
  };
  ConsoleOptions options;
  options.settings.static_ip = false;
  StartLoggedIn(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ConsoleSettings settings = console_->Settings();
    const unsigned reboots = console_->Reboots();
    console_->InjectFault(Fault(ConsoleFaultKind::kError, c.line));
    const std::string reply = Run(c.line);
    EXPECT_EQ(reply, c.line + "\r\n" + c.reply);
    EXPECT_TRUE(c.failed(reply));
    // Refused: nothing changed, and the next such line goes through.
    EXPECT_EQ(console_->Settings(), settings);
    EXPECT_EQ(console_->Reboots(), reboots);
    EXPECT_FALSE(c.failed(Exchange(Command(c.line), c.line.starts_with("boot") ? "...\r\n" : "#> ", true)));
  }
  EXPECT_TRUE(console_->Settings().static_ip);
  EXPECT_EQ(console_->Reboots(), 1u);
}

TEST_F(ConsoleTest, ErrorFaultAtLoginFailsTheLogin) {
  StartConsole();
  Exchange(UserLine("kt4"), "password: ");
  console_->InjectFault(Fault(ConsoleFaultKind::kError));
  EXPECT_EQ(Exchange(PasswordLine("kt4sim"), "login: "),
            "\r\nError: login failed (simulated fault)\r\n\r\nlogin: ");
  EXPECT_FALSE(console_->LoggedIn());
}

TEST_F(ConsoleTest, OverlongReplyPushesTheAnswerPastTheProgramsBuffer) {
  StartLoggedIn();
  const std::string normal = Run("show network");
  console_->InjectFault(Fault(ConsoleFaultKind::kOverlong, "show network"));
  const std::string reply = Run("show network");
  EXPECT_GE(reply.size(), kOverlongReplyBytes);
  EXPECT_GT(reply.size(), kProgramReadBuffer);
  EXPECT_TRUE(reply.starts_with("show network\r\n"));
  EXPECT_TRUE(reply.ends_with(normal.substr(std::string("show network\r\n").size())));
  // The program's first read holds the echo and filler only.
  EXPECT_EQ(NetworkField(reply.substr(0, kProgramReadBuffer), "ipaddress"), "");
  EXPECT_FALSE(QueryFailed(reply));
}

TEST_F(ConsoleTest, DelayedReplyKeepsItsPlaceAndGoesThroughTheClockService) {
  // 40 s nominal at a hundredfold speed: a reply held on real time would miss the test's limit.
  clock::SetSpeedup(100);
  StartLoggedIn();
  ConsoleFault delay = Fault(ConsoleFaultKind::kDelay, "show prof");
  delay.delay = 40s;
  console_->InjectFault(delay);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(port_->Write(Command("show prof"), true));
  ASSERT_TRUE(port_->Write(kProbe));
  const std::string received = port_->ReadUntilEnding("#> " + kPromptReply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
  // The probe's reply waits behind the delayed one, as on a serial line.
  ASSERT_TRUE(received.starts_with("show prof\r\n")) << received;
  EXPECT_EQ(ProfileWord(received.substr(0, received.size() - kPromptReply.size())), "tcp_sockets");
}

// A paced console sends as a serial line of its speed does: no byte before the bytes ahead of it have
// had their ten bits' time, the whole reply as it would be, and its bytes counted both ways.
TEST_F(ConsoleTest, APacedConsoleSendsAtTheSpeedOfItsLine) {
  ConsoleOptions options;
  options.baud = 1200;  // 8.3 ms a byte
  StartLoggedIn(options);
  const auto sent = std::chrono::steady_clock::now();
  const std::string reply = Run("show network");
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(reply.ends_with("#> ")) << reply;
  EXPECT_EQ(reply.find("show network\r\n"), 0u);
  const auto line_time = std::chrono::nanoseconds(10 * 1'000'000'000LL / 1200) * reply.size();
  EXPECT_GE(took, line_time) << reply.size() << " bytes";
  EXPECT_EQ(console_->BytesReceived(), Command("show network").size());
  EXPECT_EQ(console_->BytesSent(), reply.size());

  // The same reply from a console without pacing.
  StartLoggedIn();
  EXPECT_EQ(Run("show network"), reply);
}

TEST_F(ConsoleTest, FaultScopeIsTheNextLinesOrTheLinesWithAPrefix) {
  StartLoggedIn();
  // Two lines of any kind, then none.
  console_->InjectFault(Fault(ConsoleFaultKind::kError, "", 2));
  EXPECT_TRUE(QueryFailed(Run("show network")));
  EXPECT_TRUE(QueryFailed(Run("display device")));
  EXPECT_FALSE(QueryFailed(Run("show network")));
  // Every line with the prefix until cleared; other lines untouched.
  console_->InjectFault(Fault(ConsoleFaultKind::kError, "show prof", std::nullopt));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(QueryFailed(Run("show prof")));
    EXPECT_FALSE(QueryFailed(Run("show network")));
  }
  console_->ClearFaults();
  EXPECT_FALSE(QueryFailed(Run("show prof")));
}

TEST_F(ConsoleTest, HangUpFailsTheProgramsReadAndWriteUntilStartedAgain) {
  StartLoggedIn();
  console_->InjectFault(Fault(ConsoleFaultKind::kHangUp, "show ethernet"));
  EXPECT_FALSE(QueryFailed(Run("show network")));
  ASSERT_TRUE(port_->Write(Command("show ethernet"), true));
  EXPECT_TRUE(port_->HungUp());
  EXPECT_FALSE(port_->Write(kProbe));
  EXPECT_FALSE(console_->Running());

  // A fresh terminal; the module behind it kept its state.
  std::string error;
  ASSERT_TRUE(console_->Start(&error)) << error;
  EXPECT_TRUE(console_->Running());
  Port again(console_->SlavePath());
  ASSERT_TRUE(again.IsOpen());
  ASSERT_TRUE(again.Write(kProbe));
  EXPECT_EQ(again.ReadUntilEnding("#> "), kPromptReply);
}

TEST_F(ConsoleTest, StopHangsUpAndRestartGivesAFreshTerminal) {
  StartLoggedIn();
  EXPECT_FALSE(console_->Start());  // runs already
  console_->Stop();
  EXPECT_TRUE(port_->HungUp());
  EXPECT_FALSE(console_->Running());
  ASSERT_TRUE(console_->Restart());
  Port again(console_->SlavePath());
  ASSERT_TRUE(again.IsOpen());
  ASSERT_TRUE(again.Write(Command("show prof"), true));
  EXPECT_EQ(ProfileWord(again.ReadUntilEnding("#> ")), "tcp_sockets");
}

}  // namespace
}  // namespace kt4::sim
