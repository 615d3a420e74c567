// The kt4sim program as a person or scripts/run.sh starts it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A liveness limit only: every wait ends as soon as what it waits for has come.
constexpr auto kLimit = 10s;

// One kt4sim process with its standard output and error read through pipes.
class Kt4sim {
 public:
  explicit Kt4sim(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(KT4SIM_PATH)};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KT4SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Kt4sim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  bool Started() const { return pid_ > 0; }
  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }

  // Reads both outputs until `done` holds for the standard output, both end, or the limit passes.
  void ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!done(out_text_) && (out_ >= 0 || err_ >= 0)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      pollfd watched[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(watched, 2, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      Drain(watched[0], out_, out_text_);
      Drain(watched[1], err_, err_text_);
    }
  }
  // The line that starts with "kt4sim: ready", or empty.
  std::string ReadyLine() {
    ReadUntil([](const std::string& out) { return Ready(out).size() > 0; });
    return Ready(out_text_);
  }
  // Sends a signal (if any) and waits for the exit status; -1 if it does not end within the limit.
  int Finish(int signal = 0) {
    if (signal != 0) {
      ::kill(pid_, signal);
    }
    ReadUntil([](const std::string&) { return false; });  // to the end of both outputs
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::string Ready(const std::string& out) {
    std::smatch match;
    static const std::regex kReady("(^|\n)(kt4sim: ready[^\n]*)\n");
    return std::regex_search(out, match, kReady) ? match[2].str() : "";
  }
  static void Drain(const pollfd& p, int& fd, std::string& text) {
    if (fd < 0 || p.revents == 0) {
      return;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

// Writes a line and reads the terminal until the reply ends as given.
std::string Exchange(int fd, const std::string& line, const std::string& ending) {
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!reply.ends_with(ending) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return reply;
}

// Opens the terminal that the ready line publishes, as a program opens an adapter; -1 when the line
// names none or it cannot be opened.
int OpenPublishedConsole(Kt4sim& sim) {
  std::smatch entry;
  const std::string ready = sim.ReadyLine();
  if (!std::regex_match(ready, entry,
                        std::regex(R"(kt4sim: ready KT4_SERIAL_ADAPTERS=(/dev/pts/\d+)\|.*)"))) {
    return -1;
  }
  return ::open(entry[1].str().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

TEST(Kt4simProgram, ReadyLinePublishesTheAdapterWhoseConsoleLogsIn) {
  const std::string password = "sekret12";
  Kt4sim sim(
      {"--usb-only", "--verbose", "--base-ip", "10.20.0.5", "--user", "tester", "--password", password});
  ASSERT_TRUE(sim.Started());
  const std::string ready = sim.ReadyLine();
  std::smatch entry;
  ASSERT_TRUE(std::regex_match(
      ready, entry,
      std::regex(R"(kt4sim: ready KT4_SERIAL_ADAPTERS=((/dev/pts/\d+)\|KT4 USB \(kt4sim\)\|0403:6009))")))
      << sim.Out() << sim.Err();

  const int fd = ::open(entry[2].str().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Exchange(fd, std::string("tester\0\r", 8), "password: "), "tester\r\npassword: ");
  EXPECT_EQ(Exchange(fd, password + "\r", "#> "), "\r\n#> ");
  // The console is the first converter's: it starts with that converter's address.
  EXPECT_NE(Exchange(fd, "show network\n", "#> ").find("ipaddress      : 10.20.0.5\r\n"), std::string::npos);
  ::close(fd);

  EXPECT_EQ(sim.Finish(SIGTERM), 0);
  EXPECT_NE(sim.Out().find("kt4sim: stopped (SIGTERM)"), std::string::npos);
  // The password shows by its length only, in the start-up lines and in the verbose log.
  EXPECT_NE(sim.Out().find("password of 8 characters"), std::string::npos) << sim.Out();
  EXPECT_NE(sim.Err().find("a password of 8 bytes (not shown)"), std::string::npos) << sim.Err();
  EXPECT_EQ((sim.Out() + sim.Err()).find(password), std::string::npos);
}

// The demo's console can greet a login with a banner and echo the password, as some modules do.
TEST(Kt4simProgram, TheConsoleCanGreetWithABannerAndEchoThePassword) {
  Kt4sim sim({"--usb-only", "--usb-banner", "Last login: Mon Jan  5 10:21:07", "--usb-banner", "Witaj",
              "--usb-echo-password"});
  ASSERT_TRUE(sim.Started());
  const int fd = OpenPublishedConsole(sim);
  ASSERT_GE(fd, 0) << sim.Out() << sim.Err();
  EXPECT_EQ(Exchange(fd, std::string("kt4\0\r", 5), "password: "), "kt4\r\npassword: ");
  EXPECT_EQ(Exchange(fd, "kt4sim\r", "#> "), "kt4sim\r\nLast login: Mon Jan  5 10:21:07\r\nWitaj\r\n#> ");
  ::close(fd);
  EXPECT_EQ(sim.Finish(SIGTERM), 0);
}

// Greetings before the login prompt, line feeds alone and capitals: consoles other than a module's.
TEST(Kt4simProgram, TheConsoleCanGreetEndItsLinesWithLineFeedsAndWriteCapitals) {
  Kt4sim sim({"--usb-only", "--usb-greeting", "KT4 #> ready", "--usb-line-end", "lf", "--usb-capitals",
              "--usb-fault", "log-line,prefix=show,bytes=40"});
  ASSERT_TRUE(sim.Started());
  const int fd = OpenPublishedConsole(sim);
  ASSERT_GE(fd, 0) << sim.Out() << sim.Err();
  EXPECT_EQ(Exchange(fd, std::string("\0\r", 2), "Login: "), "\nLogin incorrect\n\nKT4 #> ready\nLogin: ");
  EXPECT_EQ(Exchange(fd, std::string("kt4\0\r", 5), "Password: "), "kt4\nPassword: ");
  EXPECT_EQ(Exchange(fd, "kt4sim\r", "#> "), "\n#> ");
  const std::string shown = Exchange(fd, "show ethernet\n", "\n#> ");
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n[kernel] serial port 1: login: session #"), std::string::npos) << shown;
  ::close(fd);
  EXPECT_EQ(sim.Finish(SIGTERM), 0);
}

TEST(Kt4simProgram, RefusesAPortThatIsHeldWithAClearMessage) {
  // Holds a port on the group address without sharing it; nothing is joined, nothing is sent.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("224.0.5.128");
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const std::string port = std::to_string(ntohs(local.sin_port));

  Kt4sim sim({"--usb", "--port", port});
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(sim.Finish(), 1);
  // One line that says what failed and names the port.
  const std::string prefix = "kt4sim: cannot serve the discovery protocol: ";
  ASSERT_TRUE(sim.Err().starts_with(prefix)) << sim.Err();
  EXPECT_NE(sim.Err().find(port, prefix.size()), std::string::npos) << sim.Err();
  EXPECT_EQ(sim.Out().find("kt4sim: ready"), std::string::npos);
  ::close(holder);
}

// Options the simulator refuses: it exits with status 2 and the message, and is never ready.
struct RefusedOptions {
  std::vector<std::string> args;
  std::string message;
};

void ExpectRefused(const std::vector<RefusedOptions>& cases) {
  for (const RefusedOptions& c : cases) {
    SCOPED_TRACE(c.message);
    Kt4sim sim(c.args);
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.Finish(), 2);
    EXPECT_NE(sim.Err().find("kt4sim: " + c.message), std::string::npos) << sim.Err();
    EXPECT_EQ(sim.Out().find("kt4sim: ready"), std::string::npos);
  }
}

TEST(Kt4simProgram, RefusesUnusableConsoleOptions) {
  const std::vector<RefusedOptions> cases{
      {{"--usb-fault", "bogus"}, "--usb-fault: unknown kind \"bogus\""},
      {{"--usb-fault", "delay,ms=soon"}, "--usb-fault ms: not a number of milliseconds: soon"},
      {{"--usb-fault", "error,when=now"}, "--usb-fault: unknown key \"when\""},
      {{"--usb-only", "--user", ""}, "--user: the console needs a non-empty value"},
      {{"--usb-only", "--password", ""}, "--password: the console needs a non-empty value"},
      {{"--usb-only", "--password", "\xe6\x97\xa5\xe6\x9c\xac"},
       "--password: has characters that Windows-1250 cannot carry"},
      {{"--usb-only", "--usb-banner", "Welcome\r\n#> "},
       "--usb-banner: one line per option, without line ends"},
      {{"--usb-only", "--usb-greeting", "Hello\nlogin: "},
       "--usb-greeting: one line per option, without line ends"},
      {{"--usb-only", "--usb-line-end", "crcr"}, "--usb-line-end: crlf, cr or lf, not crcr"},
  };
  ExpectRefused(cases);
}

// Switched-off converters as the start-up listing names them, and the options that cannot be met.
TEST(Kt4simProgram, SilentConvertersAreNamedOrRefused) {
  // A port the system has just handed out and taken back: another process taking it in between makes
  // kt4sim refuse it, and then the next one is tried.
  bool listed = false;
  for (int attempt = 0; attempt < 5 && !listed; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("224.0.5.128");
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length), 0);
    ::close(probe);
    Kt4sim sim({"--port", std::to_string(ntohs(local.sin_port)), "--count", "4", "--silent-count", "2",
                "--silent", "00-40-9D-3A-00-01"});
    ASSERT_TRUE(sim.Started());
    if (sim.ReadyLine().empty()) {
      EXPECT_EQ(sim.Finish(), 1) << sim.Err();
      continue;
    }
    const std::regex off("  00:40:9d:3a:00:0([1-4]) .*\\(switched off\\)\n");
    std::set<std::string> switched_off;
    for (auto it = std::sregex_iterator(sim.Out().begin(), sim.Out().end(), off);
         it != std::sregex_iterator(); ++it) {
      switched_off.insert((*it)[1].str());
    }
    EXPECT_EQ(switched_off, (std::set<std::string>{"1", "3", "4"})) << sim.Out();
    EXPECT_EQ(sim.Finish(SIGTERM), 0);
    listed = true;
  }
  EXPECT_TRUE(listed) << "no port could be had";
  const std::vector<RefusedOptions> cases{
      {{"--count", "2", "--silent-count", "3"}, "--silent-count 3: only 2 converters are generated"},
      {{"--silent-count", "many"}, "--silent-count: a number up to 100000, not many"},
      {{"--silent", "00:40:9d"}, "--silent: not a MAC address: 00:40:9d"},
      {{"--count", "1", "--silent", "00:40:9d:ee:ee:ee"},
       "--silent: no converter has the MAC 00:40:9d:ee:ee:ee"},
  };
  ExpectRefused(cases);
}

}  // namespace
