// The built kt4ctl program as a script or a person starts it: its exit statuses, and a password typed at
// a terminal (a pseudo-terminal that the test plays) that is never echoed. The converters are simulated
// in this process on 127.0.0.1, at a port the program is pointed at through KT4_ADDP_PORT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "sim/console_emulator.h"
#include "sim/discovery_responder.h"
#include "tests/cli/cli_test.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A liveness limit only: each wait ends as soon as what it waits for has come.
constexpr auto kLimit = 60s;
constexpr const char* kConverterPassword = "tajne-haslo";

struct Finished {
  int status = -1;  // the exit status; -1 when the program did not end normally
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote to its terminal
};

// The state folder of every kt4ctl that these tests start (its journal of changes), unless a test gives
// one: never the home of whoever runs the tests.
const std::string& StateHome() {
  static const ScratchDir folder;
  static const std::string path = folder.Path("state");
  return path;
}

// kt4ctl with `args` and exactly the environment `env` (and XDG_STATE_HOME, see StateHome). With `terminal`,
// the program runs in a session of its own whose controlling terminal is a pseudo-terminal, and `type` is
// typed on it once `prompt` has shown there.
class Program {
 public:
  // Without a terminal, standard input is the file `input`.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env, bool terminal,
          const std::string& input = "/dev/null") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (terminal) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
      }
      // A session leader that opens a terminal without O_NOCTTY gets it as its controlling terminal.
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&actions, 0, ::ptsname(master_), O_RDWR, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(KT4CTL_PATH)};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    env_ = env;
    if (std::none_of(env_.begin(), env_.end(),
                     [](const std::string& entry) { return entry.starts_with("XDG_STATE_HOME="); })) {
      env_.push_back("XDG_STATE_HOME=" + StateHome());
    }
    std::vector<char*> envp;
    for (const std::string& entry : env_) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, KT4CTL_PATH, &actions, &attributes, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << KT4CTL_PATH;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {  // a test that failed half-way: end the program it started, by its pid
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_, master_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Sends `signal_number` to the program, by its process id.
  bool Signal(int signal_number) const { return pid_ > 0 && ::kill(pid_, signal_number) == 0; }

  // Reads everything until the program ends; types `answer` on the terminal when `prompt` shows there.
  Finished Wait(const std::string& prompt = "", const std::string& answer = "") {
    prompt_ = prompt;
    answer_ = answer;
    if (!Read([] { return false; })) {
      return finished_;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      finished_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return finished_;
  }

  // Reads until standard output holds `text`; false (after a failure) when the program ended first or
  // the limit passed.
  bool WaitForOutput(const std::string& text) {
    bool seen = Read([&] { return finished_.out.find(text) != std::string::npos; });
    if (!seen) {
      ADD_FAILURE() << "no " << text << " on standard output; so far:\n" << finished_.out << finished_.err;
    }
    return seen && finished_.out.find(text) != std::string::npos;
  }

 private:
  // Reads what the program writes until `done` holds (true) or every stream has ended (true) or the
  // limit passed (false, after a failure).
  template <typename Done>
  bool Read(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while ((out_ >= 0 || err_ >= 0 || master_ >= 0) && !done()) {
      std::vector<pollfd> fds;
      for (int fd : {out_, err_, master_}) {
        if (fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
        }
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "kt4ctl did not end within the limit; so far:\n" << finished_.out << finished_.err;
        return false;
      }
      for (const pollfd& p : fds) {
        if (p.revents == 0) {
          continue;
        }
        char buffer[4096];
        ssize_t count = ::read(p.fd, buffer, sizeof buffer);
        int& fd = p.fd == out_ ? out_ : p.fd == err_ ? err_ : master_;
        std::string& into = p.fd == out_ ? finished_.out : p.fd == err_ ? finished_.err : finished_.terminal;
        if (count <= 0) {  // end of a pipe; EIO on the terminal once the program has closed it
          ::close(fd);
          fd = -1;
          continue;
        }
        into.append(buffer, static_cast<std::size_t>(count));
        if (&into == &finished_.terminal && !typed_ && !prompt_.empty() &&
            finished_.terminal.find(prompt_) != std::string::npos) {
          typed_ = ::write(master_, answer_.data(), answer_.size()) == static_cast<ssize_t>(answer_.size());
        }
      }
    }
    return true;
  }

  std::vector<std::string> env_;
  Finished finished_;
  std::string prompt_;
  std::string answer_;
  bool typed_ = false;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int master_ = -1;
};

class Kt4ctlProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    converters_ = sim::GenerateConverters(2);
    for (sim::Converter& converter : converters_) {
      converter.password = kConverterPassword;
    }
    responder_ = StartSimulator(converters_);
  }

  // The program's environment: loopback only, the simulator's port, an English locale (the language the
  // expected sentences are written in), nothing else of this process's.
  std::vector<std::string> Environment(const std::vector<std::string>& more = {},
                                       const char* lang = "LANG=en_US.UTF-8") const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KT4_ADDP_INTERFACES=127.0.0.1",
                                    "KT4_ADDP_PORT=" + std::to_string(responder_->Port()),
                                    "KT4_SERIAL_ADAPTERS="};
    if (lang != nullptr) {
      env.emplace_back(lang);
    }
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  std::string Mac(int i) const { return sim::FormatMac(converters_[static_cast<std::size_t>(i)].mac); }

  std::vector<sim::Converter> converters_;
  std::unique_ptr<sim::DiscoveryResponder> responder_;
};

TEST_F(Kt4ctlProcessTest, ExitStatusesTellWhatHappened) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{"--version"}, {}, 0, "kt4ctl " KT4_VERSION "\n", ""},
      {{}, {}, 64, "", "Usage: kt4ctl COMMAND"},
      {{"search", "--interface", "127.0.0.1", "--json", "--expect", "2", "--wait", "60"},
       {},
       0,
       "\"mac\":",
       ""},
      {{"reboot", Mac(0), "--interface", "127.0.0.1"},
       {"KT4_PASSWORD=zgadnij"},
       1,
       "",
       "Authentication Failure"},
      {{"set", Mac(1), "--dhcp", "--interface", "127.0.0.1"},
       {std::string("KT4_PASSWORD=") + kConverterPassword},
       0,
       "DHCP set",
       ""},
      {{"reboot", Mac(0), "--interface", "127.0.0.1"},
       {},
       64,
       "",
       "no password"},  // no terminal, no password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Program program(c.args, Environment(c.env), false);
    Finished finished = program.Wait();
    EXPECT_EQ(finished.status, c.status) << finished.out << finished.err;
    EXPECT_THAT(finished.out, HasSubstr(c.out));
    EXPECT_THAT(finished.err, HasSubstr(c.err));
    if (c.err[0] == '\0') {
      EXPECT_EQ(finished.err, "");
    }
  }
  EXPECT_TRUE(responder_->FindConverter(converters_[1].mac)->dhcp);

  responder_->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
  Program silent({"search", "--interface", "127.0.0.1", "--wait", "1"}, Environment(), false);
  Finished finished = silent.Wait();
  EXPECT_EQ(finished.status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, HasSubstr("no converter answered within 1 s"));
}

// The keys of a JSON line, in order. The lines here are flat objects whose texts hold no quotes.
std::vector<std::string> JsonKeys(const std::string& line) {
  std::vector<std::string> keys;
  static const std::regex key(R"re([{,]"([a-z_]+)":)re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1].str());
  }
  return keys;
}

// What programs read from kt4ctl is a stable interface (kInterfaceVersion, the manual page's STABLE
// INTERFACE), and the Ansible collection relies on it: each command's JSON keys, its result words and its
// exit status, the password taken from standard input. A failure here breaks such programs: keep what is
// there, and raise the interface version when adding to it.
TEST_F(Kt4ctlProcessTest, JsonKeysResultWordsAndExitStatusesAreAStableInterface) {
  responder_->SetRebootSilence({clock::Duration::zero(), 0});
  ScratchDir dir;
  const std::string right = dir.Write("right", std::string(kConverterPassword) + "\n");
  const std::string wrong = dir.Write("wrong", "zgadnij\n");
  const sim::Converter& second = converters_[1];
  // A change for the first converter and the second's own settings; apart, a MAC that nobody has (its
  // search lasts the whole wait, and no wait lets anything answer for it).
  const std::string site = dir.Write(
      "site.csv", "mac,mode,ip,mask,gateway\n" + Mac(0) + ",static,10.10.7.7,255.255.0.0,10.10.0.1\n" +
                      Mac(1) + ",static," + sim::FormatIpv4(second.ip) + "," +
                      sim::FormatIpv4(second.netmask) + "," + sim::FormatIpv4(second.gateway) + "\n");
  const std::string absent = dir.Write("absent.csv", "00:40:9d:ff:00:09,dhcp\n");
  const std::string found = dir.Write("found.csv", "mac,mode\n" + Mac(0) + ",dhcp\n");
  const std::string invalid =
      dir.Write("invalid.csv", "mac,mode,ip,mask\n" + Mac(0) + ",static,127.0.0.5,255.0.0.0\n");
  const std::string list = dir.Write("list.csv", "mac\n" + Mac(1) + "\n");
  using Keys = std::vector<std::string>;
  const Keys search = {"mac", "mode", "ip", "mask", "gateway", "name", "model", "firmware", "interface"};
  const Keys details = {"ip",
                        "mask",
                        "gateway",
                        "dns",
                        "dhcp",
                        "name",
                        "domain",
                        "model",
                        "firmware",
                        "hardware_type",
                        "hardware_revision",
                        "realport_port",
                        "serial_ports",
                        "interface"};
  Keys info_one = {"mac"};
  info_one.insert(info_one.end(), details.begin(), details.end());
  Keys info_rows = {"mac", "result", "message"};
  info_rows.insert(info_rows.end(), details.begin(), details.end());
  const Keys apply = {"line", "mac", "mode", "result", "message", "current", "new"};
  const Keys result = {"mac", "result", "message"};
  const Keys file_result = {"line", "mac", "result", "message"};
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input: the password for --password-file -
    int status;
    Keys keys;                         // of every line
    std::vector<std::string> results;  // the lines' result words, sorted: rows come as converters answer
  };
  const std::vector<Case> cases = {
      {{"search", "--json", "--expect", "2", "--wait", "60"}, "/dev/null", 0, search, {}},
      {{"info", Mac(0), "--json"}, "/dev/null", 0, info_one, {}},
      {{"info", Mac(0), Mac(1), "--json"}, "/dev/null", 0, info_rows, {"done", "done"}},
      {{"apply", site, "--dry-run", "--json", "--wait", "60"},
       "/dev/null",
       0,
       apply,
       {"change", "unchanged"}},
      {{"apply", absent, "--dry-run", "--json", "--wait", "0.2"}, "/dev/null", 0, apply, {"not found"}},
      {{"apply", invalid, "--dry-run", "--json"}, "/dev/null", 64, apply, {"invalid"}},
      {{"apply", invalid, "--json", "--password-file", "-"}, right, 64, apply, {"invalid"}},
      {{"apply", found, "--json", "--password-file", "-", "--wait", "60"}, wrong, 1, apply, {"refused"}},
      {{"apply", site, "--json", "--password-file", "-", "--wait", "60"},
       right,
       0,
       apply,
       {"done", "unchanged"}},
      {{"apply", site, "--dry-run", "--json", "--wait", "60"},
       "/dev/null",
       0,
       apply,
       {"unchanged", "unchanged"}},
      {{"apply", absent, "--json", "--password-file", "-", "--wait", "0.2"}, right, 2, apply, {"not found"}},
      {{"set", Mac(1), "--dhcp", "--json", "--password-file", "-"}, right, 0, result, {"done"}},
      {{"reboot", Mac(0), "--json", "--password-file", "-"}, wrong, 1, result, {"refused"}},
      {{"reboot", "--file", list, "--wait", "--json", "--password-file", "-"},
       right,
       0,
       file_result,
       {"done"}},
      {{"reboot", Mac(0), "00:40:9d:ff:00:09", "--json", "--password-file", "-"},
       right,
       2,
       result,
       {"done", "no-reply"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--interface", "127.0.0.1"});
    Finished finished = Program(args, Environment(), false, c.input).Wait();
    EXPECT_EQ(finished.status, c.status) << finished.out << finished.err;
    const std::vector<std::string> lines = Lines(finished.out);
    std::vector<std::string> results;
    for (const std::string& line : lines) {
      EXPECT_EQ(JsonKeys(line), c.keys) << line;
      std::smatch word;
      if (std::regex_search(line, word, std::regex(R"re("result":"([a-z -]+)")re"))) {
        results.push_back(word[1].str());
      }
    }
    if (c.keys == search || c.keys == info_one) {
      EXPECT_EQ(lines.size(), c.keys == search ? 2u : 1u) << finished.out;
      continue;
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, c.results) << finished.out;
    EXPECT_EQ(lines.size(), c.results.size()) << finished.out;
  }

  Finished version = Program({"--version", "--json"}, Environment(), false).Wait();
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "{\"program\":\"kt4ctl\",\"version\":\"" KT4_VERSION "\",\"interface\":" +
                             std::to_string(cli::kInterfaceVersion) + "}\n");
  EXPECT_EQ(Program({"--version", "--csv"}, Environment(), false).Wait().status, 64);
}

TEST_F(Kt4ctlProcessTest, APasswordTypedAtTheTerminalIsNeitherEchoedNorPrinted) {
  responder_->SetRebootSilence({});
  Program program({"reboot", Mac(0), "--interface", "127.0.0.1"}, Environment(), true);
  Finished finished = program.Wait("Converter password: ", std::string(kConverterPassword) + "\n");
  EXPECT_EQ(finished.status, 0) << finished.out << finished.err << finished.terminal;
  EXPECT_THAT(finished.terminal, HasSubstr("Converter password: "));
  EXPECT_THAT(finished.terminal + finished.out + finished.err, Not(HasSubstr("tajne")));
  EXPECT_THAT(finished.out, HasSubstr(Mac(0) + ": restarting"));
  ASSERT_TRUE(responder_->WaitForRequests(2, 10s));  // the query for the converter, then its reboot
  EXPECT_EQ(responder_->Requests().back().type, 5) << "the reboot request went out with the typed password";
}

// Three converters' consoles on pseudo-terminals, worked at once: the password is asked for once at the
// terminal and serves every adapter, and each adapter gives its row.
TEST_F(Kt4ctlProcessTest, SeveralAdaptersAskForThePasswordOnce) {
  std::vector<std::unique_ptr<sim::ConsoleEmulator>> consoles;
  std::string adapters;
  for (int i = 0; i < 3; ++i) {
    consoles.push_back(std::make_unique<sim::ConsoleEmulator>());
    std::string error;
    ASSERT_TRUE(consoles.back()->Start(&error)) << error;
    adapters += (adapters.empty() ? "" : ";") + consoles.back()->AdapterEntry();
  }
  Program program({"usb", "show", "--all", "--user", sim::kConsoleUser, "--csv"},
                  {"PATH=/usr/bin:/bin", "LANG=en_US.UTF-8", "KT4_SERIAL_ADAPTERS=" + adapters}, true);
  Finished finished = program.Wait("Console password: ", std::string(sim::kConsolePassword) + "\n");
  EXPECT_EQ(finished.status, 0) << finished.out << finished.err << finished.terminal;
  std::size_t prompts = 0;
  for (std::size_t at = finished.terminal.find("Console password: "); at != std::string::npos;
       at = finished.terminal.find("Console password: ", at + 1)) {
    ++prompts;
  }
  EXPECT_EQ(prompts, 1u);
  for (const auto& console : consoles) {
    EXPECT_THAT(finished.out, HasSubstr(console->SlavePath() + ",0,ok,10.10.0.10,"));
    EXPECT_FALSE(console->LoggedIn());
  }
}

// A kt4ctl killed after its request left leaves the change's entry without an outcome: history shows it
// as unknown, and an undo of it asks first. Without a terminal the answer is no and nothing is sent; "y"
// at the terminal sends the change's `before`. No password is anywhere in the journal's folder.
TEST_F(Kt4ctlProcessTest, AKilledChangeIsOutcomeUnknownAndItsUndoAsksFirst) {
  ScratchDir state;
  const std::string state_home = "XDG_STATE_HOME=" + state.Path("state");
  const std::string password = std::string("KT4_PASSWORD=") + kConverterPassword;
  // Every reply 3 s late: the query's still comes within its wait, and the request is out long before
  // its reply.
  responder_->InjectFault(converters_[0].mac, {sim::FaultKind::kDelay, std::nullopt, 3s});
  Program set({"set", Mac(0), "--ip", "10.10.5.5", "--mask", "255.255.0.0", "--interface", "127.0.0.1"},
              Environment({state_home, password}), false);
  auto configured = [&] {
    const std::vector<sim::ReceivedRequest> requests = responder_->Requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const auto& request) { return request.type == 3; });
  };
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!configured() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(configured()) << "the request never left";
  ASSERT_TRUE(set.Signal(SIGKILL));
  EXPECT_EQ(set.Wait().status, -1);
  responder_->ClearFaults();

  Finished json = Program({"history", "--json"}, Environment({state_home}), false).Wait();
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
  EXPECT_THAT(Lines(json.out)[0],
              testing::MatchesRegex(R"(\{"id":"[^"]+","time":"[0-9T:Z-]+","program":"kt4ctl",)"
                                    R"("road":"network","mac":")" +
                                    Mac(0) +
                                    R"(","port":null,"before":\{[^}]*\},"after":\{)"
                                    R"("mode":"static","ip":"10.10.5.5","mask":"255.255.0.0",)"
                                    R"("gateway":"0.0.0.0"\},"result":"unknown"\})"));
  Finished table = Program({"history"}, Environment({state_home}), false).Wait();
  EXPECT_THAT(table.out, HasSubstr("outcome unknown"));

  // The converter took the change, but its outcome is unknown: asked first.
  responder_->ClearRequests();
  Finished asked =
      Program({"undo", Mac(0), "--interface", "127.0.0.1"}, Environment({state_home, password}), false)
          .Wait();
  EXPECT_EQ(asked.status, 1) << asked.err;
  EXPECT_THAT(asked.err, AllOf(HasSubstr("ended before it knew how the change ended"),
                               HasSubstr("Send the previous settings (static 10.10.0.10 mask 255.255.0.0 "
                                         "gateway 10.10.0.1) to " +
                                         Mac(0) + "? Answered no"),
                               HasSubstr("nothing was sent")));
  for (const sim::ReceivedRequest& request : responder_->Requests()) {
    EXPECT_EQ(request.type, 1) << "a query only";
  }
  Program undo({"undo", Mac(0), "--interface", "127.0.0.1"}, Environment({state_home, password}), true);
  Finished answered = undo.Wait("[y/N] ", "y\n");
  EXPECT_EQ(answered.status, 0) << answered.out << answered.err << answered.terminal;
  EXPECT_THAT(answered.terminal, HasSubstr("Send the previous settings"));
  EXPECT_EQ(responder_->FindConverter(converters_[0].mac)->ip, converters_[0].ip);
  Finished after = Program({"history", Mac(0), "--json"}, Environment({state_home}), false).Wait();
  ASSERT_EQ(Lines(after.out).size(), 2u) << after.out;
  EXPECT_THAT(Lines(after.out)[0], HasSubstr(R"("after":{"mode":"static","ip":"10.10.0.10")"));
  EXPECT_THAT(Lines(after.out)[0], HasSubstr(R"("result":"done")"));
  EXPECT_THAT(AllBytesUnder(state.Path("state")), Not(HasSubstr(kConverterPassword)));
}

// A file-size limit makes a write fail with EFBIG; it must not end the program with SIGXFSZ. /bin/echo,
// which leaves the signal alone, shows that the limit holds here.
TEST(Kt4ctlStartUp, AFileSizeLimitIsAFailedWriteNotAKilledProgram) {
  if (kt4::tests::kRuntimeWritesBeforeMain) {
    GTEST_SKIP() << "the thread sanitizer's runtime writes a file before main(), which the limit forbids";
  }
  char folder[] = "/tmp/kt4ctl-fsize-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string output = std::string(folder) + "/out";
  int echo = RunVersionUnderFileSizeLimit("/bin/echo", output);
  EXPECT_TRUE(WIFSIGNALED(echo) && WTERMSIG(echo) == SIGXFSZ) << echo;
  int status = RunVersionUnderFileSizeLimit(KT4CTL_PATH, output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : std::to_string(status));
  ::unlink(output.c_str());
  ::rmdir(folder);
}

// A signal that stops a search prints what was heard so far, in the chosen format, and gives the shell's
// status for it.
TEST_F(Kt4ctlProcessTest, ASignalEndsASearchWithTheRowsHeardSoFar) {
  struct Case {
    int signal;
    const char* name;
    const char* format;
    int status;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", "--json", 130},
      {SIGTERM, "SIGTERM", "--csv", 143},
      {SIGHUP, "SIGHUP", "--json", 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.format);
    // Far longer than the test's limit: only the signal can end it in time.
    Program program({"search", "--interface", "127.0.0.1", "--wait", "3600", c.format}, Environment(), false);
    // Both rows are out before the signal: it must neither lose them nor print them twice.
    if (!program.WaitForOutput(Mac(0)) || !program.WaitForOutput(Mac(1))) {
      continue;
    }
    ASSERT_TRUE(program.Signal(c.signal));
    Finished finished = program.Wait();
    EXPECT_EQ(finished.status, c.status) << finished.out << finished.err;
    std::vector<std::string> lines = Lines(finished.out);
    if (std::string(c.format) == "--csv") {
      ASSERT_EQ(lines.size(), 3u) << finished.out;
      EXPECT_EQ(lines[0], "mac,mode,ip,mask,gateway,name,model,firmware,interface");
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 2u) << finished.out;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(
          std::count_if(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(Mac(i)) != std::string::npos; }),
          1)
          << Mac(i);
    }
    EXPECT_THAT(finished.err, HasSubstr(std::string("kt4ctl search: stopped by ") + c.name +
                                        "; 2 converters had answered"));
  }
}

// SIGTERM while `usb set` writes, to the built program against the simulator's console on a
// pseudo-terminal: the line under way is finished, no further setting goes out, the console is logged
// out, the written settings are named, and the status is 143.
TEST_F(Kt4ctlProcessTest, SigtermDuringAUsbWriteLogsOutAndSaysWhatWasWritten) {
  sim::ConsoleOptions options;
  options.reboot_silence = clock::Duration::zero();
  sim::ConsoleEmulator console(options);
  // Each "set" line is answered 400 ms late, well within the read timeout of a second even on a busy
  // machine, so that the write is still under way when the signal comes (seven lines take 2.8 s): an
  // answered line ends its read at once.
  console.InjectFault({sim::ConsoleFaultKind::kDelay, "set ", std::nullopt, 400ms});
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  Program program(
      {"usb", "set", "--user", sim::kConsoleUser, "--dhcp", "off", "--ip", "10.10.0.77", "--ethernet-speed",
       "10", "--profile", "ia"},
      {"PATH=/usr/bin:/bin", "LANG=en_US.UTF-8", std::string("KT4_PASSWORD=") + sim::kConsolePassword,
       "KT4_SERIAL_ADAPTERS=" + console.AdapterEntry()},
      false);
  const std::vector<std::string> all = {"set network ip=10.10.0.77",     "set network submask=255.255.0.0",
                                        "set network gateway=10.10.0.1", "set network static=on",
                                        "set network dhcp=off",          "set ethernet speed=10",
                                        "set profile profile=ia"};
  auto set_lines = [&] {
    std::vector<std::string> lines;
    for (const sim::ReceivedLine& line : console.Lines()) {
      if (line.text.starts_with("set ")) {
        lines.push_back(line.text);
      }
    }
    return lines;
  };
  // The first setting on its way: each further line costs the program almost a second.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (set_lines().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(set_lines().empty()) << "the write never began";
  ASSERT_TRUE(program.Signal(SIGTERM));
  Finished finished = program.Wait();

  EXPECT_EQ(finished.status, 143) << finished.out << finished.err;
  EXPECT_THAT(finished.err, HasSubstr("stopped by SIGTERM; the console was logged out and the port closed"));
  EXPECT_FALSE(console.LoggedIn()) << "logged out";
  ASSERT_FALSE(console.Lines().empty());
  EXPECT_EQ(console.Lines().back().text, "exit");
  // Every line that went out is whole, in order; once one setting was not sent, none after it was.
  const std::vector<std::string> sent = set_lines();
  ASSERT_LE(sent.size(), all.size());
  EXPECT_EQ(sent, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(sent.size())));
  if (sent.size() < all.size()) {
    EXPECT_THAT(finished.err, HasSubstr("kt4ctl: IP address: written\n"));
    EXPECT_THAT(finished.err, HasSubstr("kt4ctl: Serial port profile: not sent\n"));
    EXPECT_THAT(finished.out, Not(HasSubstr("zapisana")));
    // DHCP takes two lines: both or neither.
    EXPECT_NE(sent.size(), 4u) << "never between the two lines of DHCP";
  }
  EXPECT_THAT(finished.out + finished.err, Not(HasSubstr(sim::kConsolePassword)));
}

// End to end against the simulator's console as a real line delivers it (9600 bit/s, byte by byte), with
// greetings and banners that hold prompt words and an echoed password: the exit statuses tell what
// happened, and the password shows nowhere.
TEST_F(Kt4ctlProcessTest, AgainstAPacedConsoleWithBannersTheExitStatusesTellTheTruth) {
  sim::ConsoleOptions options;
  options.baud = 9600;
  options.reboot_silence = clock::Duration::zero();
  options.greeting = {"KT4 #> converter", "Type your login: below"};
  options.login_banner = {"Last login: Mon Jan  5 10:21:07 from console", "Welcome #> to KT4"};
  options.echo_password = true;
  sim::ConsoleEmulator console(options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  ScratchDir dir;
  dir.Write("KT4_config.txt",
            "ip:  10.0.0.1\rsubmask:  255.0.0.0\rgateway:  \r"
            "dhcp:  Off\rspeed:  auto\rserial port profile:  RealPort\r");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=en_US.UTF-8",
                                        std::string("KT4_PASSWORD=") + sim::kConsolePassword,
                                        "KT4_SERIAL_ADAPTERS=" + console.AdapterEntry()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--user", sim::kConsoleUser, "--verbose"});
    Program program(args, env, false);
    Finished finished = program.Wait();
    EXPECT_THAT(finished.out + finished.err, Not(HasSubstr(sim::kConsolePassword)));
    EXPECT_FALSE(console.LoggedIn()) << "logged out afterwards";
    return finished;
  };

  Finished shown = run({"usb", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, AllOf(HasSubstr("10.10.0.10"), HasSubstr("TCP Sockets")));

  console.InjectFault({sim::ConsoleFaultKind::kBinary, "show ethernet"});
  Finished partly = run({"usb", "save", dir.Path("KT4_config.txt")});
  EXPECT_EQ(partly.status, 2) << partly.err;
  EXPECT_THAT(partly.err, HasSubstr("did not give: Ethernet speed"));
  EXPECT_EQ(dir.Read("KT4_config.txt"), std::string("ip:  10.0.0.1\rsubmask:  255.0.0.0\rgateway:  \r") +
                                            "dhcp:  Off\rspeed:  auto\rserial port profile:  RealPort\r");

  console.InjectFault({sim::ConsoleFaultKind::kError, "set ethernet", 1, {}, 0});
  Finished refused = run({"usb", "set", "--ethernet-speed", "10"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("Ethernet speed: refused by the converter"));

  console.InjectFault({sim::ConsoleFaultKind::kLogout, "set"});
  Finished logged_out = run({"usb", "set", "--profile", "ia"});
  EXPECT_EQ(logged_out.status, 2) << logged_out.err;
  EXPECT_THAT(logged_out.err, HasSubstr("logged out"));
  EXPECT_NE(console.Settings().profile, sim::SerialProfile::kIndustrialAutomation);

  // The credentials went only where the console asked for them.
  for (const sim::ReceivedLine& line : console.Lines()) {
    if (line.redacted) {
      EXPECT_EQ(line.stage, sim::ConsoleStage::kPassword);
    }
    if (line.text == sim::kConsoleUser) {
      EXPECT_EQ(line.stage, sim::ConsoleStage::kLogin);
    }
  }
}

// Commands on several converters print each result as it comes: the rows of the two converters that
// answer are out while 600 silent ones are still awaited (more than the 256 in flight: three waits of
// 7.5 s, so the run outlasts any delay before the signal). The signal then ends the run with those rows,
// nothing more is sent, standard error accounts for every row, and the status is the shell's for it.
TEST_F(Kt4ctlProcessTest, RowsComeAsConvertersAnswerAndASignalEndsTheRun) {
  constexpr int kSilent = 600;
  ScratchDir dir;
  // The two that answer first: converters beyond the window wait for a place in it.
  std::vector<std::string> macs = {Mac(0), Mac(1)};
  for (int i = 0; i < kSilent; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:40:9d:ff:%02x:%02x", i >> 8, i & 0xff);  // no converter has these
    macs.push_back(mac);
  }
  std::string csv;
  for (const std::string& mac : macs) {
    csv += mac + ",dhcp\n";
  }
  const std::string site = dir.Write("site.csv", csv);
  const int total = kSilent + 2;
  struct Case {
    std::vector<std::string> args;
    int signal;
    const char* name;
    int status;
    const char* what;
  };
  std::vector<std::string> info = {"info", "--json"};
  info.insert(info.end(), macs.begin(), macs.end());
  const Case cases[] = {
      // Every row sent: without --resend the search would call the silent ones not found at once.
      {{"apply", site, "--json", "--resend"}, SIGINT, "SIGINT", 130, "rows"},
      {{"reboot", "--file", site, "--csv"}, SIGTERM, "SIGTERM", 143, "converters"},
      {info, SIGHUP, "SIGHUP", 129, "converters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    responder_->ClearRequests();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--interface", "127.0.0.1"});
    Program program(args, Environment({std::string("KT4_PASSWORD=") + kConverterPassword}), false);
    if (!program.WaitForOutput(Mac(0)) || !program.WaitForOutput(Mac(1))) {
      continue;
    }
    program.Signal(c.signal);
    Finished finished = program.Wait();
    EXPECT_EQ(finished.status, c.status) << finished.out << finished.err;
    std::vector<std::string> lines = Lines(finished.out);
    if (c.args[0] == "reboot") {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "line,mac,result,message");
      lines.erase(lines.begin());
    }
    // The two that answered, and perhaps silent ones whose wait ended before the signal came: never done.
    EXPECT_GE(lines.size(), 2u) << finished.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("done") != std::string::npos; }),
              2)
        << finished.out;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        finished.err, match,
        std::regex(
            std::string("kt4ctl ") + c.args[0] + ": stopped by " + c.name + "; (\\d+) of " +
            std::to_string(total) + " " + c.what +
            " finished(?:; (\\d+) requests were sent without an answer yet \\(they may have reached their "
            "converters\\))?; (\\d+) requests were not sent\n$")))
        << finished.err;
    const int finished_rows = std::stoi(match[1].str()),
              in_flight = match[2].matched ? std::stoi(match[2].str()) : 0,
              unsent = std::stoi(match[3].str());
    EXPECT_EQ(finished_rows, static_cast<int>(lines.size()));
    EXPECT_EQ(finished_rows + in_flight + unsent, total);
    EXPECT_GT(unsent, 0);
    clock::Settle();
    const std::vector<sim::ReceivedRequest> requests = responder_->Requests();
    if (c.args[0] == "reboot") {
      // A reboot goes only to a converter that answered the query before it: the silent ones' queries
      // were out, and no reboot request waited for an answer.
      EXPECT_EQ(in_flight, 0);
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.type == 5; }),
                2);
      EXPECT_LE(requests.size(), static_cast<std::size_t>(finished_rows + 2 + 256)) << "the window";
      continue;
    }
    EXPECT_GT(in_flight, 0);
    EXPECT_LE(in_flight, 256) << "the window";
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(finished_rows + in_flight))
        << "nothing sent but what was counted";
  }
}

// A signal while apply's search waits for a converter that is not there: nothing has been sent, nothing
// is sent afterwards, and the status is the shell's for the signal.
TEST_F(Kt4ctlProcessTest, ASignalDuringApplysSearchSendsNothing) {
  ScratchDir dir;
  const std::string site = dir.Write(
      "site.csv", "mac,mode\n" + Mac(0) + ",dhcp\n00:40:9d:ff:00:01,dhcp\n");  // nobody has the second
  Program program({"apply", site, "--wait", "3600", "--interface", "127.0.0.1"},
                  Environment({std::string("KT4_PASSWORD=") + kConverterPassword}), false);
  // The search's request; the converter that is there has answered it by now or soon, which does not end
  // the search.
  ASSERT_TRUE(responder_->WaitForRequests(1, kLimit));
  ASSERT_TRUE(program.Signal(SIGTERM));
  Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 143) << finished.out << finished.err;
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "kt4ctl apply: stopped by SIGTERM while the converters' settings were taken; nothing was sent\n");
  EXPECT_EQ(responder_->RequestCount(), 1u) << "the search's request alone";
  EXPECT_FALSE(responder_->FindConverter(converters_[0].mac)->dhcp);
}

// A signal while restarted converters are followed: their restart was heard, and that much is printed.
TEST_F(Kt4ctlProcessTest, ASignalWhileFollowingRestartsPrintsThatTheyRestarted) {
  responder_->SetRebootSilence({std::chrono::hours(1), 0});
  Program program({"reboot", Mac(0), Mac(1), "--wait", "--json", "--interface", "127.0.0.1"},
                  Environment({std::string("KT4_PASSWORD=") + kConverterPassword}), false);
  // For each, the query that comes first, the reboot request and the first query that follows it, which
  // the silence leaves unanswered.
  ASSERT_TRUE(responder_->WaitForRequests(6, kLimit));
  program.Signal(SIGINT);
  Finished finished = program.Wait();
  EXPECT_EQ(finished.status, 130) << finished.out << finished.err;
  const std::vector<std::string> lines = Lines(finished.out);
  ASSERT_EQ(lines.size(), 2u) << finished.out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(lines,
                testing::Contains(R"({"mac":")" + Mac(i) +
                                  R"x(","result":"done","message":"restarting (not followed: stopped)"})x"));
  }
  EXPECT_THAT(finished.err,
              testing::StartsWith("kt4ctl reboot: stopped by SIGINT; 2 of 2 converters finished; "
                                  "2 requests were sent without an answer yet"));
}

}  // namespace
}  // namespace kt4::tests

namespace kt4::tests {
namespace {

// One locale's variables, and whether they choose the program's own (Polish) texts.
struct LocaleCase {
  std::vector<std::string> locale;
  bool polish;
};

// Names the case in a failure's message by its variables.
void PrintTo(const LocaleCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.locale);
}

// Each locale is a test of its own, so that they run side by side: every case starts a dozen programs.
class Kt4ctlLocaleTest : public Kt4ctlProcessTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(Kt4ctlLocaleTest, SpeaksTheLocalesLanguageAndKeepsItsMachineWords) {
  const LocaleCase& c = GetParam();
  std::vector<std::string> env = Environment(c.locale, nullptr);

  Finished unknown = Program({"bogus"}, env, false).Wait();
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.err, c.polish ? "kt4ctl: nieznane polecenie bogus\nSpróbuj 'kt4ctl --help'.\n"
                                  : "kt4ctl: unknown command bogus\nTry 'kt4ctl --help'.\n");

  // The string table's text and kt4ctl's own sentence around it, in one language.
  env.push_back("KT4_PASSWORD=x");
  Finished none = Program({"usb", "show", "--user", "root"}, env, false).Wait();
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, c.polish ? "kt4ctl: Brak podłączonych urządzeń (czy konwerter jest podłączony? Reguła "
                                 "udev 60-kt4config.rules udostępnia jego port)\n"
                               : "kt4ctl: No devices connected (is the converter plugged in? The udev rule "
                                 "60-kt4config.rules makes its port usable)\n");

  // The help and the usage in the language, with the option and command names as they are typed.
  Finished help = Program({"--help"}, env, false).Wait();
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out,
              HasSubstr(c.polish ? "Użycie: kt4ctl POLECENIE [OPCJE]" : "Usage: kt4ctl COMMAND [OPTIONS]"));
  EXPECT_THAT(help.out, HasSubstr(c.polish ? "Polecenia:" : "Commands:"));
  EXPECT_THAT(help.out, HasSubstr("usb list|show|set|info|save|load"));
  Finished usage = Program({}, env, false).Wait();
  EXPECT_EQ(usage.status, 64);
  EXPECT_EQ(usage.err, help.out);
  Finished search_help = Program({"search", "--help"}, env, false).Wait();
  EXPECT_THAT(search_help.out, HasSubstr(c.polish ? "--wait SEKUNDY     jak długo zbierane są odpowiedzi"
                                                  : "--wait SECONDS     how long replies are collected"));
  EXPECT_THAT(search_help.out, HasSubstr("--expect N"));

  // A person's table is headed in the language; the rows under it keep their machine words.
  Finished table =
      Program({"search", "--interface", "127.0.0.1", "--expect", "2", "--wait", "60"}, env, false).Wait();
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out.substr(0, table.out.find('\n')),
              c.polish ? "MAC                TRYB    ADRES IP         MASKA            BRAMA            NAZWA"
                         "             MODEL             FIRMWARE                        INTERFEJS"
                       : "MAC                MODE    IP ADDRESS       MASK             GATEWAY          NAME"
                         "              MODEL             FIRMWARE                        INTERFACE");
  EXPECT_THAT(table.out, HasSubstr("  static  "));
  Finished record = Program({"info", Mac(0), "--interface", "127.0.0.1"}, env, false).Wait();
  EXPECT_EQ(record.status, 0) << record.err;
  EXPECT_THAT(record.out, HasSubstr(c.polish ? "Adres MAC:" : "MAC address:"));
  EXPECT_THAT(record.out, HasSubstr(Mac(0)));

  // What scripts read stays the same in every language.
  Finished json = Program({"info", Mac(0), "--interface", "127.0.0.1", "--json"}, env, false).Wait();
  EXPECT_THAT(json.out, testing::StartsWith("{\"mac\":\"" + Mac(0) + "\",\"ip\":"));
  EXPECT_THAT(json.out, HasSubstr(",\"hardware_type\":"));
  Finished found =
      Program({"search", "--interface", "127.0.0.1", "--csv", "--expect", "2", "--wait", "60"}, env, false)
          .Wait();
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.substr(0, found.out.find('\n')),
            "mac,mode,ip,mask,gateway,name,model,firmware,interface");
  Finished version = Program({"--version"}, env, false).Wait();
  EXPECT_EQ(version.out, "kt4ctl " KT4_VERSION "\n");
}

// Only C.UTF-8 needs to be generated on the machine: the variables alone choose.
INSTANTIATE_TEST_SUITE_P(
    Locales, Kt4ctlLocaleTest,
    ::testing::Values(LocaleCase{{}, true}, LocaleCase{{"LANG=C"}, true}, LocaleCase{{"LANG=C.UTF-8"}, true},
                      LocaleCase{{"LANG=POSIX"}, true}, LocaleCase{{"LANG=pl_PL.UTF-8"}, true},
                      LocaleCase{{"LANG=en_US.UTF-8"}, false}, LocaleCase{{"LANG=de_DE.UTF-8"}, false},
                      LocaleCase{{"LC_ALL=", "LC_MESSAGES=en_GB.UTF-8", "LANG=pl_PL.UTF-8"}, false},
                      LocaleCase{{"LC_ALL=pl_PL.UTF-8", "LANG=en_US.UTF-8"}, true},
                      LocaleCase{{"LANGUAGE=pl:en", "LANG=en_US.UTF-8"}, true},
                      LocaleCase{{"LANGUAGE=en", "LANG=C"}, true}));

}  // namespace
}  // namespace kt4::tests
