// kt4ctl's USB commands in-process: the simulator's console behind a scripted adapter, on virtual time,
// as the USB link's own tests wire it. After every command the console must be back at its login.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "journal/entry.h"
#include "journal/journal.h"
#include "tests/cli/cli_test.h"
#include "tests/usb/usb_fixture.h"
#include "usb/config.h"

namespace kt4::tests {
namespace {

using namespace std::string_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests also use this name as a line prefix to tell whether a user name was typed, so no
// console command used here may begin with it.
constexpr const char* kUser = "serwis";
// Six characters but nine bytes in UTF-8, since three of the letters take two bytes each. The
// tests rely on its pieces: they look for the stem before the dash and for the tail "-7" in the
// output to catch a password that is shown only in part, so a change here means a change to those
// checks and to the byte counts written out below.
constexpr const char* kConsolePassword = "żółw-7";

// Runs kt4ctl in-process against one simulated console. The console answers whatever the command
// writes to `backend_`, so a test scripts the converter through `session()` and the cable through
// `backend_`, runs a command, then reads back both the output and what the console received.
// Received lines, faults and settings carry over from one command to the next within a test, which
// is why many tests clear or restore them between runs.
class UsbCommandsTest : public ::testing::Test {
 protected:
  // Both variables are removed first, because a value from the shell that started the tests could
  // add adapters to the list or supply a password that the test did not choose.
  void SetUp() override {
    unsetenv(serial::kPublishedAdaptersVariable);
    unsetenv("KT4_PASSWORD");
    clock::UseVirtualTime(true);
    backend_.AddAdapter(kPort, kPortDescription);
    // Address, speed and profile are set by hand so that the expected output can be written out in
    // full. DHCP is not set here: the tests read its default back as "Off", and a test that needs
    // it on changes the session's settings itself.
    sim::ConsoleOptions options;
    options.user = kUser;
    options.password = kConsolePassword;
    options.settings.ip = sim::MakeIpv4(192, 168, 10, 20);
    options.settings.submask = sim::MakeIpv4(255, 255, 255, 0);
    options.settings.gateway = sim::MakeIpv4(192, 168, 10, 1);
    options.settings.speed = sim::EthernetSpeed::k100;
    options.settings.profile = sim::SerialProfile::kRealPort;
    console_.emplace(backend_, kPort, options);
    // A copy of the starting state. The session's own settings change with every successful write,
    // so the tests of refusals, stops and undo compare with this copy or restore from it.
    console_initial_ = options.settings;
  }
  // The console is dropped while time is still virtual and the backend still exists. The clock
  // switch is a call on the whole program and not on this object, so it has to be turned back or
  // the next test would inherit it.
  void TearDown() override {
    console_.reset();
    clock::UseVirtualTime(false);
  }

  // A USB command with the login options; the password from a file.
  CliRun Run(std::vector<std::string> args, const std::string& password = kConsolePassword) {
    // The group name goes in front and the login options at the end, so {"show", "--json"} becomes
    // usb show --json --user serwis --password-file FILE. The file is written anew for each run,
    // with a line end after the password. A test of the login options themselves cannot use this
    // helper and calls RunKt4ctl directly.
    args.insert(args.begin(), "usb");
    args.insert(args.end(), {"--user", kUser, "--password-file", dir_.Write("password", password + "\n")});
    return RunKt4ctl(args);
  }

  // Refers into `console_`, so a reference kept from before a reset or an emplace of that member
  // must not be used afterwards.
  sim::ConsoleSession& session() { return console_->session(); }

  // The console's lines that began with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const sim::ReceivedLine& line : session().Lines()) {
      if (line.text.starts_with(prefix)) {
        lines.push_back(line.text);
      }
    }
    return lines;
  }

  // Answers as the console does, and raises `signal_number` on the writing thread once the console has
  // taken a line that begins with `prefix`: a signal that comes in the middle of a write.
  void RaiseAfterLine(std::string prefix, int signal_number) {
    auto raised = std::make_shared<bool>(false);  // the backend calls copies of the responder
    // Takes the place of the responder that was there, so it has to do the console's part itself:
    // feed the bytes in, then deliver the replies with their delays. It passes on output only and
    // does not act on `effects.hang_up`, so a test that also needs a hang-up fault has to write
    // its own responder.
    backend_.SetResponder(kPort, [this, prefix, signal_number, raised](const Bytes& written) {
      sim::ConsoleEffects effects;
      session().Feed(written, effects);
      for (const sim::ConsoleOutput& output : effects.output) {
        backend_.Deliver(kPort, output.bytes, output.delay);
      }
      // The reply has been delivered by now, so the command can still read the confirmation of the
      // line during which the signal came. The flag keeps it to one signal, as the matching line
      // stays the last one until another is complete. raise() signals the calling thread, and the
      // handler has run by the time it returns.
      if (!*raised && !session().Lines().empty() && session().Lines().back().text.starts_with(prefix)) {
        *raised = true;
        ::raise(signal_number);
      }
    });
  }

  // Answers as the console does, and keeps the journal of changes as it is when the console has taken the
  // first line of a write: a line that begins with "set" after one that does not.
  void KeepJournalAtFirstSetLine(const ScopedJournal& journal, std::vector<std::string>& kept) {
    // Shared for the same reason as the flag in RaiseAfterLine: a copied responder has to go on
    // counting where the other copy stopped.
    auto looked_at = std::make_shared<std::size_t>(0);  // the console's lines looked at so far
    // The journal and `kept` are captured by reference, so both must outlive the last command that
    // the test runs. One snapshot is added per write, and its index in `kept` is therefore the
    // number of writes before it.
    backend_.SetResponder(kPort, [this, &journal, &kept, looked_at](const Bytes& written) {
      sim::ConsoleEffects effects;
      session().Feed(written, effects);
      for (const sim::ConsoleOutput& output : effects.output) {
        backend_.Deliver(kPort, output.bytes, output.delay);
      }
      const std::vector<sim::ReceivedLine> lines = session().Lines();
      // ClearLines can leave fewer lines than were already counted. With 12 counted and one line
      // now in the list, the minimum starts the walk at 1 and not at 12, which stays inside the
      // list, and the count then continues from the new size.
      for (std::size_t i = std::min(*looked_at, lines.size()); i < lines.size(); ++i) {
        // A write sends its set lines one after another, so only the first of the run has a line
        // of another kind before it. The neighbour is looked up in the whole list and not just
        // among the new lines, so a run that is spread over several writes to the port still gives
        // one snapshot.
        if (lines[i].text.starts_with("set") && (i == 0 || !lines[i - 1].text.starts_with("set"))) {
          kept.push_back(journal.Text());
        }
      }
      *looked_at = lines.size();
    });
  }

  // Logged out and the adapter closed: the state every command leaves.
  void ExpectLeftAtLogin() {
    // Both halves are needed: a port closed without a logout would leave the console at its
    // command stage, and a console that was logged out says nothing about whether the port was
    // released.
    EXPECT_EQ(session().Stage(), sim::ConsoleStage::kLogin);
    EXPECT_FALSE(backend_.IsOpen(kPort));
  }

  serial::ScriptedBackend backend_;
  // Declared after the backend that it refers to, so it is destroyed before it; the same holds for
  // the console below.
  serial::ScopedBackend installed_{backend_};
  // Optional so that SetUp can build it once virtual time is on, and so that a test can replace it
  // with a console that has other options.
  std::optional<SimulatedConsole> console_;
  sim::ConsoleSettings console_initial_;
  ScratchDir dir_;
};

// The COM number is the number at the end of the device path: /dev/ttyUSB3 is listed as COM 3 and
// /dev/ttyUSB7 as COM 7. The third adapter is present but left out, so the filter is tested along
// with the layout. The first column is as wide as its longest entry, 14 characters, plus two
// blanks.
TEST_F(UsbCommandsTest, ListShowsTheAdaptersAsTheDialogsDeviceList) {
  backend_.AddAdapter("/dev/ttyUSB0", "Other FTDI", 0x0403, 0x6001);  // not a converter's cable
  backend_.AddAdapter("/dev/ttyUSB7", "KT4 USB");
  CliRun table = RunKt4ctl({"usb", "list"});
  EXPECT_EQ(table.status, 0) << testing::PrintToString(table);
  EXPECT_EQ(table.out,
            "ADAPTER         DESCRIPTION  COM\n"
            "KT4 USB, COM 3  KT4 USB      3\n"
            "KT4 USB, COM 7  KT4 USB      7\n");
  CliRun json = RunKt4ctl({"usb", "list", "--json"});
  ASSERT_FALSE(Lines(json.out).empty()) << json.out;
  EXPECT_EQ(Lines(json.out)[0], R"({"adapter":"KT4 USB, COM 3","description":"KT4 USB","com":3})");

  // Only the adapter that is no converter's cable is left, and that counts as none: status 2, the
  // message on standard error, and nothing on standard output, where a script would read the list.
  backend_.Unplug(kPort);
  backend_.Unplug("/dev/ttyUSB7");
  CliRun none = RunKt4ctl({"usb", "list"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, HasSubstr("No devices connected"));
}

// What the shell's completion of --port runs on every TAB: the converters' adapters, none opened.
TEST_F(UsbCommandsTest, ListPathsNamesTheAdaptersWithoutOpeningAny) {
  backend_.AddAdapter("/dev/ttyUSB0", "Other FTDI", 0x0403, 0x6001);  // not a converter's cable
  backend_.AddAdapter("/dev/ttyUSB7", "KT4 USB");
  backend_.FailAlways("/dev/ttyUSB7", Op::kOpen);  // listed all the same: nothing is opened to list it
  // A published adapter whose path does not exist. It appears in the output below because --paths
  // does not try to open it; the plain list, which does, leaves the same entry out in
  // AnAdapterThatCannotBeOpenedDoesNotStopTheOthers.
  setenv(serial::kPublishedAdaptersVariable, "/nonexistent/kt4-pty|KT4 USB (kt4sim)|0403:6009", 1);
  CliRun paths = RunKt4ctl({"usb", "list", "--paths"});
  unsetenv(serial::kPublishedAdaptersVariable);
  EXPECT_EQ(paths.status, 0) << testing::PrintToString(paths);
  EXPECT_EQ(paths.out, std::string(kPort) + "\n/dev/ttyUSB7\n/nonexistent/kt4-pty\n");
  EXPECT_EQ(paths.err, "");
  // The backend's log is the evidence: the "open" entries of each adapter are counted, and there
  // must be none, the filtered adapter included.
  for (const std::string& path :
       {std::string(kPort), std::string("/dev/ttyUSB7"), std::string("/dev/ttyUSB0")}) {
    const std::vector<std::string> log = backend_.Log(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), "open"), 0) << path << " was opened";
  }
  // The two options ask for different forms of output, so together they are a usage error.
  EXPECT_EQ(RunKt4ctl({"usb", "list", "--paths", "--json"}).status, 64);

  backend_.Unplug(kPort);
  backend_.Unplug("/dev/ttyUSB7");
  CliRun none = RunKt4ctl({"usb", "list", "--paths"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
}

TEST_F(UsbCommandsTest, ShowPrintsTheSixValuesAsTheDialogShowsThem) {
  session().SetLoggedIn(true);  // an earlier session left it logged in: logged out first, as the dialog does
  CliRun table = Run({"show"});
  ASSERT_EQ(table.status, 0) << testing::PrintToString(table);
  EXPECT_EQ(table.out,
            "IP address:          192.168.10.20\n"
            "Subnet mask:         255.255.255.0\n"
            "Gateway:             192.168.10.1\n"
            "DHCP:                Off\n"
            "Ethernet speed:      100 Mbit/s\n"
            "Serial port profile: RealPort\n");
  EXPECT_EQ(table.err, "") << "success needs no message";
  ExpectLeftAtLogin();
  // Three queries give six values: the network reply alone carries four of them, the addresses and
  // DHCP. That is why a single spoiled network reply costs four values in the tests below.
  EXPECT_THAT(LinesStartingWith("show"), testing::ElementsAre("show network", "show ethernet", "show prof"));

  // JSON uses the strings of the table, so DHCP is the text "Off" and not a boolean, and the
  // object is one line with a line end.
  CliRun json = Run({"show", "--json"});
  ASSERT_EQ(json.status, 0) << testing::PrintToString(json);
  EXPECT_EQ(json.out,
            R"({"ip":"192.168.10.20","submask":"255.255.255.0","gateway":"192.168.10.1","dhcp":"Off",)"
            R"("speed":"100 Mbit/s","profile":"RealPort"})"
            "\n");
  ExpectLeftAtLogin();
}

// "Changes only what is given" describes the result and not the lines sent: a write sends the
// whole configuration, and fills what the command line leaves out with what was just read from the
// console.
TEST_F(UsbCommandsTest, SetChangesOnlyWhatIsGiven) {
  const sim::ConsoleSettings before = session().Settings();
  CliRun run = Run({"set", "--ethernet-speed", "auto", "--profile", "tcp_sockets"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("The configuration has been saved. Restart the device"));
  // Built from the settings before the command with just the two requested fields replaced, so a
  // change to any other field fails the comparison.
  sim::ConsoleSettings expected = before;
  expected.speed = sim::EthernetSpeed::kAuto;
  expected.profile = sim::SerialProfile::kTcpSockets;
  EXPECT_EQ(session().Settings(), expected);
  ExpectLeftAtLogin();

  // The first command's set lines would otherwise be part of the exact list checked below.
  session().ClearLines();
  run = Run({"set", "--dhcp", "off", "--ip", "10.20.30.40", "--gateway", "10.20.30.1"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  expected.ip = sim::MakeIpv4(10, 20, 30, 40);
  expected.gateway = sim::MakeIpv4(10, 20, 30, 1);
  EXPECT_EQ(session().Settings(), expected);
  // Seven lines for six settings, as DHCP takes two, static and then dhcp. The mask was not on the
  // command line and goes out as it was read, and the speed and profile are the ones that the
  // first command left. The order matters to the tests of interrupted writes, which work out from
  // it what was sent.
  EXPECT_THAT(
      LinesStartingWith("set"),
      testing::ElementsAre("set network ip=10.20.30.40", "set network submask=255.255.255.0",
                           "set network gateway=10.20.30.1", "set network static=on", "set network dhcp=off",
                           "set ethernet speed=auto", "set profile profile=tcp_sockets"));

  session().ClearLines();
  // With DHCP on the write begins with DHCP's own lines: addresses are left out altogether and not
  // sent with their old values.
  run = Run({"set", "--dhcp", "on"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_TRUE(session().Settings().dhcp);
  EXPECT_THAT(LinesStartingWith("set network ip"), testing::IsEmpty()) << "no addresses with DHCP on";
}

// The same rule is applied at two moments. In the first run the command line says nothing about
// DHCP, so the converter has to be read before the conflict shows. In the second, --dhcp on stands
// next to --ip, and the arguments alone are enough to refuse.
TEST_F(UsbCommandsTest, AddressesOnAConverterWithDhcpAreRefusedBeforeAnythingIsWritten) {
  // DHCP on and static off are changed together, which keeps the console in a state that its own
  // pair of settings allows.
  sim::ConsoleSettings settings = session().Settings();
  settings.dhcp = true;
  settings.static_ip = false;
  session().SetSettings(settings);
  CliRun run = Run({"set", "--ip", "10.0.0.9"});
  EXPECT_EQ(run.status, 64);
  EXPECT_THAT(run.err, HasSubstr("addresses are written only with DHCP off"));
  EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
  EXPECT_EQ(session().Settings(), settings);
  ExpectLeftAtLogin();

  session().ClearLines();
  EXPECT_EQ(Run({"set", "--ip", "10.0.0.9", "--dhcp", "on"}).status, 64);
  EXPECT_THAT(session().Lines(), testing::IsEmpty()) << "refused before the adapter was even opened";
}

// A reply the read cannot use leaves its values unknown: shown as such (the values read still printed),
// named, and a failure; no file is saved with gaps, and the file there before is left as it was.
TEST_F(UsbCommandsTest, ValuesTheRepliesDidNotGiveAreShownAsUnknownAndNothingIsSaved) {
  // One spoiled reply and the form that its gap takes in each output: null in JSON, an empty field
  // in CSV, "(not read)" in the table. The warning names the same values by their labels, in the
  // order of the six.
  struct Case {
    const char* spoiled;  // the read command whose reply is line noise
    std::string json;
    std::string csv;
    const char* table_line;
    const char* warning;
  };
  const Case cases[] = {
      {"show ethernet",
       R"({"ip":"192.168.10.20","submask":"255.255.255.0","gateway":"192.168.10.1","dhcp":"Off",)"
       R"("speed":null,"profile":"RealPort"})",
       "192.168.10.20,255.255.255.0,192.168.10.1,Off,,RealPort", "Ethernet speed:      (not read)",
       "did not give: Ethernet speed\n"},
      {"show prof",
       R"({"ip":"192.168.10.20","submask":"255.255.255.0","gateway":"192.168.10.1","dhcp":"Off",)"
       R"("speed":"100 Mbit/s","profile":null})",
       "192.168.10.20,255.255.255.0,192.168.10.1,Off,100 Mbit/s,", "Serial port profile: (not read)",
       "did not give: Serial port profile\n"},
      {"show network",
       R"({"ip":null,"submask":null,"gateway":null,"dhcp":null,"speed":"100 Mbit/s","profile":"RealPort"})",
       ",,,,100 Mbit/s,RealPort", "IP address:          (not read)",
       "did not give: IP address, Subnet mask, Gateway, DHCP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoiled);
    session().ClearFaults();
    // With nullopt as its last member the fault stays in force over all four commands below, until
    // ClearFaults at the start of the next case.
    session().InjectFault({sim::ConsoleFaultKind::kGarbage, c.spoiled, std::nullopt});
    CliRun json = Run({"show", "--json"});
    EXPECT_EQ(json.status, 2) << testing::PrintToString(json);
    EXPECT_EQ(json.out, c.json + "\n");
    EXPECT_THAT(json.err, testing::EndsWith(c.warning));
    CliRun csv = Run({"show", "--csv"});
    // Row 0 is the header. at() throws when the row is absent, where an index would read past the
    // end.
    EXPECT_EQ(Lines(csv.out).at(1), c.csv);
    EXPECT_THAT(Run({"show"}).out, HasSubstr(std::string(c.table_line) + "\n"));
    // Differs from what the console holds in its addresses and speed, and has an empty gateway, so
    // that even a partial save over it would show in the comparison.
    const std::string backup =
        "ip:  10.0.0.1\rsubmask:  255.0.0.0\rgateway:  \rdhcp:  Off\rspeed:  auto\r"
        "serial port profile:  RealPort\r";
    dir_.Write("saved.txt", backup);
    CliRun saved = Run({"save", dir_.Path("saved.txt")});
    EXPECT_EQ(saved.status, 2) << testing::PrintToString(saved);
    EXPECT_THAT(saved.err, AllOf(HasSubstr("nothing was saved"), HasSubstr(c.warning)));
    EXPECT_EQ(dir_.Read("saved.txt"), backup) << "the good backup is left as it was";
    ExpectLeftAtLogin();
  }
}

// The console is found logged out after the first reply: the read keeps what it had. show prints it and
// names the rest, save writes no file, set writes nothing; each ends with why the read stopped.
TEST_F(UsbCommandsTest, AReadCutShortKeepsWhatItReadAndNamesTheRest) {
  // The network reply arrives before the fault, so four values are known and two are not. The
  // fault stays for the whole test, so that every command here meets the same cut.
  session().InjectFault({sim::ConsoleFaultKind::kLogout, "show ethernet", std::nullopt});
  const std::string logged_out = "kt4ctl: " + Text(res::IDS_CONSOLE_LOGGED_OUT) + "\n";
  const std::string unread = "did not give: Ethernet speed, Serial port profile\n";
  CliRun table = Run({"show"});
  EXPECT_EQ(table.status, 2) << testing::PrintToString(table);
  EXPECT_EQ(table.out,
            "IP address:          192.168.10.20\n"
            "Subnet mask:         255.255.255.0\n"
            "Gateway:             192.168.10.1\n"
            "DHCP:                Off\n"
            "Ethernet speed:      (not read)\n"
            "Serial port profile: (not read)\n");
  EXPECT_THAT(table.err, AllOf(HasSubstr(unread), testing::EndsWith(logged_out)));
  ExpectLeftAtLogin();
  CliRun json = Run({"show", "--json"});
  EXPECT_EQ(json.out,
            R"({"ip":"192.168.10.20","submask":"255.255.255.0","gateway":"192.168.10.1","dhcp":"Off",)"
            R"("speed":null,"profile":null})"
            "\n");

  // The content need not be a configuration: save has to leave the file's bytes alone whatever
  // they are.
  const std::string backup = dir_.Write("saved.txt", "a backup\r");
  CliRun saved = Run({"save", backup});
  EXPECT_EQ(saved.status, 2) << testing::PrintToString(saved);
  EXPECT_THAT(saved.err,
              AllOf(HasSubstr("nothing was saved"), HasSubstr(unread), testing::EndsWith(logged_out)));
  EXPECT_EQ(dir_.Read("saved.txt"), "a backup\r");

  session().ClearLines();
  // The profile is on the command line, so its missing reading does not matter, and only the speed
  // is named as needed. The check for the profile includes the closing bracket because the hints
  // have the form "(--profile)".
  CliRun needs = Run({"set", "--profile", "ia"});
  EXPECT_EQ(needs.status, 2) << testing::PrintToString(needs);
  EXPECT_THAT(needs.err,
              AllOf(HasSubstr("nothing was written"), HasSubstr("Ethernet speed (--ethernet-speed)"),
                    Not(HasSubstr("--profile)")), testing::EndsWith(logged_out)));
  // Both unread values are supplied here, and still nothing is written. This is where a read that
  // was cut short differs from a garbled reply: in SetRefusesToWriteAValueItCouldNotRead the
  // console is still logged in, and supplying the gaps is enough.
  CliRun given = Run({"set", "--profile", "ia", "--ethernet-speed", "10"});
  EXPECT_EQ(given.status, 2) << testing::PrintToString(given);
  EXPECT_THAT(given.err, AllOf(HasSubstr("usb set: nothing was written\n"), testing::EndsWith(logged_out)));
  EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
  EXPECT_EQ(session().Settings(), console_initial_);
  ExpectLeftAtLogin();
}

TEST_F(UsbCommandsTest, SetRefusesToWriteAValueItCouldNotRead) {
  // Each case is run twice under the same fault: once with `args`, which must be refused and name
  // the gap, and once with `filling`, which closes the gap and must be written.
  struct Case {
    const char* spoiled;
    std::vector<std::string> args;
    const char* named;                 // in the refusal
    std::vector<std::string> filling;  // the same with the missing values given: written
  };
  // What is missing depends on DHCP. While DHCP is unknown it is the one value asked for, even
  // when --ip is given. With --dhcp off all three addresses are needed, and with --dhcp on none of
  // them is, so the third case is complete without any address.
  const Case cases[] = {
      {"show ethernet",
       {"--profile", "tcp_sockets"},
       "Ethernet speed (--ethernet-speed)",
       {"--profile", "tcp_sockets", "--ethernet-speed", "100"}},
      {"show prof",
       {"--ethernet-speed", "auto"},
       "Serial port profile (--profile)",
       {"--ethernet-speed", "auto", "--profile", "realport"}},
      // DHCP decides whether the addresses are written at all: it is the one value missing.
      {"show network", {"--profile", "ia"}, "DHCP (--dhcp)", {"--profile", "ia", "--dhcp", "on"}},
      {"show network",
       {"--ip", "10.0.0.9"},
       "DHCP (--dhcp)",
       {"--ip", "10.0.0.9", "--dhcp", "off", "--mask", "255.0.0.0", "--gateway", "10.0.0.1"}},
      {"show network",
       {"--dhcp", "off"},
       "IP address (--ip), Subnet mask (--mask), Gateway (--gateway)",
       {"--dhcp", "off", "--ip", "10.0.0.9", "--mask", "255.0.0.0", "--gateway", "10.0.0.1"}},
  };
  const sim::ConsoleSettings initial = session().Settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The second run of the previous case changed the console, so the settings are put back before
    // the comparison with `initial` can mean anything.
    session().SetSettings(initial);
    session().ClearFaults();
    session().InjectFault({sim::ConsoleFaultKind::kGarbage, c.spoiled, std::nullopt});
    session().ClearLines();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "set");
    CliRun refused = Run(args);
    EXPECT_EQ(refused.status, 2) << testing::PrintToString(refused);
    EXPECT_THAT(refused.err, AllOf(HasSubstr("nothing was written"), HasSubstr(c.named)));
    EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
    EXPECT_EQ(session().Settings(), initial);
    ExpectLeftAtLogin();

    // The fault has not been cleared, so the reply is still unusable, and success here comes from
    // the command line alone.
    args = c.filling;
    args.insert(args.begin(), "set");
    CliRun filled = Run(args);
    EXPECT_EQ(filled.status, 0) << testing::PrintToString(filled);
    // A set line that ends in "=" or in a lone double quote carries an empty value. Neither may
    // appear, since it would mean that a value nobody read or gave was sent as empty.
    EXPECT_THAT(LinesStartingWith("set"), testing::Each(Not(testing::EndsWith("="))));
    EXPECT_THAT(LinesStartingWith("set"), testing::Each(Not(testing::EndsWith("=\""))));
    ExpectLeftAtLogin();
  }
}

// A line end or NUL inside the user name or the password would be typed into the console as a line of
// its own.
TEST_F(UsbCommandsTest, LineBreakingBytesInTheLoginAreRefusedBeforeAnythingIsOpened) {
  // Exactly one of `file` and `variable` is set in each case, as the password can come by either
  // road and both have to be checked.
  struct Case {
    const char* what;
    std::string user;
    std::optional<std::string> file;  // the password file's bytes
    std::optional<std::string> variable;
  };
  // The strings with a NUL are given their length, because construction from a literal stops at
  // the first NUL: "ser", NUL, "wis" is 7 bytes, and the password line is 7 bytes of letters, the
  // NUL, "-7" and the line end, 11 in all. There is no case for a NUL in the variable, as an
  // environment value cannot hold one. A CR at the end of the variable is refused, since only a
  // file has a line end to take off.
  const Case cases[] = {
      {"CR in the user", "serwis\rexit", "x\n", std::nullopt},
      {"LF in the user", "ser\nwis", "x\n", std::nullopt},
      {"NUL in the user", std::string("ser\0wis", 7), "x\n", std::nullopt},
      {"CR inside the file's line", kUser, "żółw\r-7\n", std::nullopt},
      {"NUL inside the file's line", kUser, std::string("żółw\0-7\n", 11), std::nullopt},
      {"LF in the variable", kUser, std::nullopt, "żółw\n-7"},
      {"CR in the variable", kUser, std::nullopt, "żółw-7\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put together by hand, because Run would add its own user name and a password file to every
    // case.
    std::vector<std::string> args = {"usb", "show", "--user", c.user};
    if (c.file) {
      args.insert(args.end(), {"--password-file", dir_.Write("password", *c.file)});
    }
    if (c.variable) {
      setenv("KT4_PASSWORD", c.variable->c_str(), 1);
    }
    CliRun run = RunKt4ctl(args);
    // Taken back before the checks, so that the variable reaches neither the next case nor the
    // accepted login at the end.
    unsetenv("KT4_PASSWORD");
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    // Every password among the cases with a broken password ends in "-7", so its absence shows
    // that the refusal does not quote the password.
    EXPECT_THAT(run.err, AllOf(HasSubstr("line end or NUL"), Not(HasSubstr("-7"))));
  }
  // Checked once for all the cases, and before the accepted login below, which does open the port.
  EXPECT_THAT(backend_.Log(kPort), testing::IsEmpty());

  // A file's Windows line end is the end of the line, not part of the password.
  CliRun windows = RunKt4ctl({"usb", "show", "--user", kUser, "--password-file",
                              dir_.Write("password", std::string(kConsolePassword) + "\r\n")});
  EXPECT_EQ(windows.status, 0) << testing::PrintToString(windows);
}

// A user name that cannot go out is refused before the password is asked for: the password file named
// here does not exist, and it is never looked at.
TEST_F(UsbCommandsTest, ALineBreakInTheUserNameIsRefusedBeforeThePasswordIsAskedFor) {
  const std::string no_file = dir_.Path("no-password-here");
  const std::string config = dir_.Write("site.txt",
                                        "ip:  \rsubmask:  \rgateway:  \rdhcp:  On\rspeed:  auto\r"
                                        "serial port profile:  RealPort\r");
  // Three user names with three commands each, nine runs: the check has to come first in each
  // command that logs in and not in show alone.
  for (const std::string& user : {"serwis\rexit"s, "ser\nwis"s, std::string("ser\0wis", 7)}) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"show"}, {"set", "--ethernet-speed", "10"}, {"load", config}}) {
      SCOPED_TRACE(testing::PrintToString(command) + " " + testing::PrintToString(user));
      std::vector<std::string> args = {"usb"};
      args.insert(args.end(), command.begin(), command.end());
      args.insert(args.end(), {"--user", user, "--password-file", no_file});
      CliRun run = RunKt4ctl(args);
      EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
      // If the password had been looked for first, the absent file would have given the message
      // about the password file in place of the one about --user.
      EXPECT_THAT(run.err,
                  AllOf(HasSubstr("--user"), HasSubstr("line end or NUL"), Not(HasSubstr("password file"))));
    }
  }
  EXPECT_THAT(backend_.Log(kPort), testing::IsEmpty());
}

TEST_F(UsbCommandsTest, RefusalsAndSilence) {
  struct Case {
    const char* what;
    std::optional<sim::ConsoleFault> fault;
    std::string password;
    int status;
    const char* message;
    bool logged_in = false;  // an earlier session left the console logged in
  };
  // Status 1 is for a converter that answered and refused, whether the login or a setting. Status
  // 2 is for a link or a console that did not do its part: silence, a hang-up, or a logout that
  // was not confirmed.
  const Case cases[] = {
      {"wrong password", std::nullopt, "zły", 1, "Wrong user name or password"},
      {"refused setting", sim::ConsoleFault{sim::ConsoleFaultKind::kError, "set ethernet"}, kConsolePassword,
       1, "error"},
      {"silent console", sim::ConsoleFault{sim::ConsoleFaultKind::kSilence, "", std::nullopt},
       kConsolePassword, 2, "Connection error. Check that the device is connected."},
      {"hang-up", sim::ConsoleFault{sim::ConsoleFaultKind::kHangUp, "show ethernet"}, kConsolePassword, 2,
       "Connection error."},
      {"a console that will not log out",
       sim::ConsoleFault{sim::ConsoleFaultKind::kError, "exit", std::nullopt}, kConsolePassword, 2,
       "did not confirm the logout: no user name or password was typed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session().ClearFaults();
    // Puts the link back after a case that hung it up. Faults are cleared separately, as clearing
    // them does not reconnect the cable.
    backend_.HangUp(kPort, false);
    session().SetLoggedIn(c.logged_in);
    session().ClearLines();
    if (c.fault) {
      session().InjectFault(*c.fault);
    }
    CliRun run = Run({"set", "--ethernet-speed", "10"}, c.password);
    // This console refuses "exit" and stays at its command prompt, where a user name would be
    // taken as a command. So the program has to give up before typing any part of the login.
    if (c.logged_in) {
      EXPECT_THAT(LinesStartingWith(kUser), testing::IsEmpty()) << "a user name typed at the prompt";
    }
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Both streams are joined, and both the right and the wrong password are searched for, as
    // either could be printed by a message about the login.
    EXPECT_THAT(run.out + run.err, AllOf(Not(HasSubstr(kConsolePassword)), Not(HasSubstr("zły"))));
    // Only the port is checked and not the login stage, because the console that will not log out
    // is rightly still logged in.
    EXPECT_FALSE(backend_.IsOpen(kPort));
    // The console starts at 100 Mbit/s and every case asks for 10, so 10 here would mean that a
    // failed command had written its setting after all.
    EXPECT_NE(session().Settings().speed, sim::EthernetSpeed::k10);
  }
}

TEST_F(UsbCommandsTest, InfoListsTheQuerysLines) {
  CliRun run = Run({"info", "device"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  // "#>" is the console's prompt. It marks the end of a reply and must not be printed as if it
  // were one of the reply's lines.
  EXPECT_THAT(run.out, AllOf(HasSubstr("Device information:"), HasSubstr("Digi Connect ME"),
                             HasSubstr("00:40:9D:00:00:01"), Not(HasSubstr("#>"))));
  EXPECT_THAT(LinesStartingWith("display"), testing::ElementsAre("display device"));
  ExpectLeftAtLogin();

  CliRun json = Run({"info", "uptime", "--json"});
  ASSERT_EQ(json.status, 0) << testing::PrintToString(json);
  // Matched by a pattern, as the number of days comes from the simulator and is not what this test
  // is about.
  EXPECT_THAT(json.out, testing::ContainsRegex(R"(\{"line":" *Uptime *: [0-9]+ days, )"));

  session().InjectFault({sim::ConsoleFaultKind::kError, "show permissions"});
  CliRun failed = Run({"info", "permissions"});
  EXPECT_EQ(failed.status, 2) << "as the dialog: an \"Error\" reply drops the link";
  EXPECT_THAT(failed.err, HasSubstr("Connection error."));

  // A reply that its deadline ends before the prompt is not the whole answer: none of it is printed.
  session().InjectFault({sim::ConsoleFaultKind::kNoPrompt, "display device"});
  CliRun cut = Run({"info", "device"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_THAT(cut.err, HasSubstr("did not confirm"));
  EXPECT_THAT(cut.out, Not(HasSubstr("Device information:")));

  // An unknown query is an error of the command line, so it has the usage status 64 and not the 2
  // of a failed reply.
  EXPECT_EQ(Run({"info", "weather"}).status, 64);
}

TEST_F(UsbCommandsTest, SaveAndLoadUseTheDialogsFile) {
  // The file has one setting per line, each a label, a colon, two blanks and the value, ended by a
  // CR without a line feed. The byte-for-byte comparison pins that form, which the load tests
  // depend on.
  CliRun saved = Run({"save", dir_.Path("KT4_config.txt")});
  ASSERT_EQ(saved.status, 0) << testing::PrintToString(saved);
  EXPECT_EQ(dir_.Read("KT4_config.txt"),
            "ip:  192.168.10.20\rsubmask:  255.255.255.0\rgateway:  192.168.10.1\rdhcp:  Off\r"
            "speed:  100 Mbit/s\rserial port profile:  RealPort\r");
  ExpectLeftAtLogin();

  // The file uses the words of the dialog's lists, which are not those of the command line: "10
  // Mbit/s" where --ethernet-speed takes 10, and "Serial Bridge" for the profile that the
  // simulator calls kTunneling.
  const std::string file = dir_.Write("site.txt",
                                      "ip:  10.1.2.3\rsubmask:  255.0.0.0\rgateway:  10.0.0.1\rdhcp:  Off\r"
                                      "speed:  10 Mbit/s\rserial port profile:  Serial Bridge\r");
  session().ClearLines();
  CliRun loaded = Run({"load", file});
  ASSERT_EQ(loaded.status, 0) << testing::PrintToString(loaded);
  // Taken from the console after the load, so the comparison pins the five fields assigned below
  // to the file's values, and leaves the others as the console has them.
  sim::ConsoleSettings expected = session().Settings();
  expected.ip = sim::MakeIpv4(10, 1, 2, 3);
  expected.submask = sim::MakeIpv4(255, 0, 0, 0);
  expected.gateway = sim::MakeIpv4(10, 0, 0, 1);
  expected.speed = sim::EthernetSpeed::k10;
  expected.profile = sim::SerialProfile::kTunneling;
  EXPECT_EQ(session().Settings(), expected);
  EXPECT_THAT(LinesStartingWith("show"), Not(testing::IsEmpty()))
      << "a load replaces all six, and reads them first for the journal of changes";
  ExpectLeftAtLogin();
  session().ClearLines();
  // The same file again, now without the journal. Since a load replaces all six values it needs
  // none of the old ones for itself, and the reading before the write goes away together with the
  // record.
  CliRun unrecorded = Run({"load", file, "--no-journal"});
  ASSERT_EQ(unrecorded.status, 0) << testing::PrintToString(unrecorded);
  EXPECT_THAT(unrecorded.err, HasSubstr("--no-journal: this change is not recorded"));
  EXPECT_THAT(LinesStartingWith("show"), testing::IsEmpty()) << "without the journal nothing is read first";
  ExpectLeftAtLogin();

  // "off" is no entry of the DHCP list: refused before anything is opened.
  session().ClearLines();
  const std::string odd = dir_.Write("odd.txt",
                                     "ip:  10.1.2.4\rsubmask:  \rgateway:  \rdhcp:  off\r"
                                     "speed:  auto\rserial port profile:  RealPort\r");
  CliRun refused = Run({"load", odd});
  EXPECT_EQ(refused.status, 64);
  EXPECT_THAT(refused.err, HasSubstr(R"(DHCP: not one of the list's entries: "off")"));
  EXPECT_THAT(session().Lines(), testing::IsEmpty());
  EXPECT_EQ(session().Settings(), expected);

  // A file named on the command line that cannot be used is the command line's fault.
  CliRun missing = Run({"load", dir_.Path("none.txt")});
  EXPECT_EQ(missing.status, 64);
  EXPECT_THAT(missing.err,
              HasSubstr("kt4ctl: cannot read " + dir_.Path("none.txt") + ": No such file or directory\n"));
  CliRun unwritable = Run({"save", dir_.Path("no/such/folder.txt")});
  EXPECT_EQ(unwritable.status, 64);
  EXPECT_THAT(unwritable.err, HasSubstr("kt4ctl: cannot write " + dir_.Path("no/such/folder.txt") +
                                        ": No such file or directory\n"));
  // An empty name gives the path of the scratch folder itself, which exists but cannot be read as
  // a file, so the error differs from that of a missing one.
  CliRun folder = Run({"load", dir_.Path("")});
  EXPECT_EQ(folder.status, 64);
  EXPECT_THAT(folder.err, HasSubstr(": Is a directory\n"));
  ExpectLeftAtLogin();
}

// A static address without a gateway: the file's empty gateway goes out as the lone double quote, the
// converter takes it as none, shows 0.0.0.0 for it, and later writes send that back unchanged.
TEST_F(UsbCommandsTest, AConfigurationWithoutAGatewayIsWrittenAndReadBack) {
  const std::string file = dir_.Write("no-gateway.txt",
                                      "ip:  10.1.2.3\rsubmask:  255.0.0.0\rgateway:  \rdhcp:  Off\r"
                                      "speed:  auto\rserial port profile:  RealPort\r");
  CliRun loaded = Run({"load", file});
  ASSERT_EQ(loaded.status, 0) << testing::PrintToString(loaded);
  EXPECT_THAT(loaded.out, HasSubstr("The configuration has been saved."));
  // The line ends in a single double quote, which is how an empty value is typed at this console.
  // ElementsAre also makes sure that the gateway is sent once and not corrected by a second line.
  EXPECT_THAT(LinesStartingWith("set network gateway"), testing::ElementsAre("set network gateway=\""));
  EXPECT_EQ(session().Settings().ip, sim::MakeIpv4(10, 1, 2, 3));
  EXPECT_EQ(session().Settings().gateway, sim::MakeIpv4(0, 0, 0, 0));
  ExpectLeftAtLogin();

  CliRun shown = Run({"show"});
  ASSERT_EQ(shown.status, 0) << testing::PrintToString(shown);
  EXPECT_THAT(shown.out, HasSubstr("Gateway:             0.0.0.0\n"));

  session().ClearLines();
  CliRun set = Run({"set", "--profile", "ia"});
  ASSERT_EQ(set.status, 0) << testing::PrintToString(set);
  EXPECT_THAT(LinesStartingWith("set network gateway"), testing::ElementsAre("set network gateway=0.0.0.0"));
  EXPECT_EQ(session().Settings().gateway, sim::MakeIpv4(0, 0, 0, 0));
  EXPECT_EQ(session().Settings().profile, sim::SerialProfile::kIndustrialAutomation);
  ExpectLeftAtLogin();
}

// A file that lacks a value or holds one that is not valid sends nothing: no adapter is even opened, and
// no gap is filled from the converter or sent as a lone double quote.
TEST_F(UsbCommandsTest, LoadRefusesAFileThatIsNoCompleteConfiguration) {
  // `named` lists the messages that must be there and is not always the full list, so a case may
  // give further messages of its own.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> named;
  };
  // Completes a file whose fault is in its addresses. It begins with the CR that ends the
  // gateway's value, so "gateway:  " followed by it is an empty gateway, which is accepted, and a
  // gateway put in between is ended correctly.
  const std::string good_tail = "\rdhcp:  Off\rspeed:  auto\rserial port profile:  RealPort\r";
  // The random bytes have an explicit length of 13 so that the NUL among them does not end the
  // string. With line feeds only there is no CR to divide the file, so no setting is found. A
  // label counts only with both its blanks. When every value is empty the addresses are not
  // complained about, because without a DHCP value it is not known whether they are needed.
  const Case cases[] = {
      {"an empty file",
       "",
       {"IP address: missing from the file", "Subnet mask: missing from the file",
        "Gateway: missing from the file", "DHCP: missing from the file",
        "Ethernet speed: missing from the file", "Serial port profile: missing from the file"}},
      {"random bytes", std::string("\x9f\x01\xff\x00garbage\r\x80", 13), {"DHCP: missing from the file"}},
      {"line feeds only",
       "ip:  10.1.2.3\nsubmask:  255.0.0.0\ngateway:  \ndhcp:  Off\nspeed:  auto\nserial port profile:  "
       "Custom\n",
       {"IP address: missing from the file", "Serial port profile: missing from the file"}},
      {"one space after a label",
       "ip: 10.1.2.3\rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {"IP address: missing from the file"}},
      {"empty values",
       "ip:  \rsubmask:  \rgateway:  \rdhcp:  \rspeed:  \rserial port profile:  \r",
       {"DHCP: no value", "Ethernet speed: no value", "Serial port profile: no value"}},
      {"an octet over 255",
       "ip:  256.1.1.1\rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {R"(IP address: not an IPv4 address: "256.1.1.1")"}},
      {"leading zeros",
       "ip:  010.001.000.099\rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {R"(IP address: not an IPv4 address: "010.001.000.099")"}},
      {"five numbers",
       "ip:  10.1.2.3\rsubmask:  255.0.0.0\rgateway:  1.2.3.4.5" + good_tail,
       {R"(Gateway: not an IPv4 address: "1.2.3.4.5")"}},
      {"a minus",
       "ip:  -1.2.3.4\rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {R"(IP address: not an IPv4 address: "-1.2.3.4")"}},
      // The value is named whole, so that a blank or a control character in it shows.
      {"a blank after the address",
       "ip:  10.1.2.3 \rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {R"(IP address: not an IPv4 address: "10.1.2.3 ")"}},
      {"a control character in the address",
       "ip:  10.1.2.3\x1b[2K\rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {R"(IP address: not an IPv4 address: "10.1.2.3\u001b[2K")"}},
      {"an address that DHCP off needs",
       "ip:  \rsubmask:  255.0.0.0\rgateway:  " + good_tail,
       {"IP address: no value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run logs every opening of the port, so the log is emptied for each case, and an entry found
    // below belongs to that case.
    backend_.ClearRecords(kPort);
    CliRun run = Run({"load", dir_.Write("site.txt", c.bytes)});
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    for (const std::string& named : c.named) {
      EXPECT_THAT(run.err, HasSubstr(named));
    }
    EXPECT_THAT(run.err, HasSubstr("nothing was sent"));
    EXPECT_THAT(run.out, Not(HasSubstr("zapisana")));
    EXPECT_THAT(backend_.Log(kPort), testing::IsEmpty()) << "not even opened";
  }
  EXPECT_THAT(session().Lines(), testing::IsEmpty());
}

// Addresses that cannot work are refused with the rule that they break, unless --force sends them.
TEST_F(UsbCommandsTest, UnusableAddressesAreSentOnlyWithForce) {
  const std::vector<std::string> set = {"set",    "--dhcp",        "off",       "--ip",    "127.0.0.1",
                                        "--mask", "255.255.255.0", "--gateway", "10.0.0.1"};
  CliRun refused = Run(set);
  EXPECT_EQ(refused.status, 64) << testing::PrintToString(refused);
  EXPECT_THAT(refused.err, AllOf(HasSubstr("IP address 127.0.0.1: addresses in 127.0.0.0/8 are loopback "
                                           "addresses (they never leave the device itself)"),
                                 HasSubstr("Gateway 10.0.0.1: the gateway is outside the address's subnet"),
                                 HasSubstr("--force")));
  EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
  ExpectLeftAtLogin();

  // The same arguments with one more, so nothing but --force can account for the different
  // outcome.
  std::vector<std::string> forced = set;
  forced.push_back("--force");
  CliRun sent = Run(forced);
  EXPECT_EQ(sent.status, 0) << testing::PrintToString(sent);
  EXPECT_EQ(session().Settings().ip, sim::MakeIpv4(127, 0, 0, 1));

  const std::string file = dir_.Write("loop.txt",
                                      "ip:  127.0.0.2\rsubmask:  255.0.0.0\rgateway:  127.0.0.1\rdhcp:  Off\r"
                                      "speed:  auto\rserial port profile:  RealPort\r");
  backend_.ClearRecords(kPort);
  EXPECT_EQ(Run({"load", file}).status, 64);
  EXPECT_THAT(backend_.Log(kPort), testing::IsEmpty());
  EXPECT_EQ(Run({"load", file, "--force"}).status, 0);
  EXPECT_EQ(session().Settings().ip, sim::MakeIpv4(127, 0, 0, 2));
  // --force never sends a refusal.
  const std::string broken = dir_.Write("broken.txt", "ip:  127.0.0.300\r");
  // 300 does not fit in an octet and most of the settings are missing. --force sets aside the
  // rules about usable addresses, not the need for a complete file with addresses that can be
  // read.
  EXPECT_EQ(Run({"load", broken, "--force"}).status, 64);
}

TEST_F(UsbCommandsTest, AWriteThatFailsPartWayNamesEachSetting) {
  // The profile is the last setting sent, so this fault leaves five settings written and one
  // refused. The converter answered, hence status 1.
  session().InjectFault({sim::ConsoleFaultKind::kError, "set profile"});
  CliRun run = Run({"set", "--dhcp", "off", "--profile", "ia"});
  EXPECT_EQ(run.status, 1) << testing::PrintToString(run);
  EXPECT_THAT(run.err,
              AllOf(HasSubstr("kt4ctl: IP address: written\n"), HasSubstr("kt4ctl: Subnet mask: written\n"),
                    HasSubstr("kt4ctl: Gateway: written\n"), HasSubstr("kt4ctl: DHCP: written\n"),
                    HasSubstr("kt4ctl: Ethernet speed: written\n"),
                    HasSubstr("kt4ctl: Serial port profile: refused by the converter\n"),
                    HasSubstr("write the whole configuration again before it restarts")));
  EXPECT_THAT(run.out, Not(HasSubstr("zapisana")));
  ExpectLeftAtLogin();

  // DHCP's first line written, its second refused: the converter holds part of it.
  session().ClearFaults();
  // DHCP goes out as two lines, static and then dhcp. With the first accepted and the second
  // refused, neither "written" nor "refused" would be true, so the command has a separate wording
  // for a setting that is half there. The speed comes after DHCP and is never sent.
  session().InjectFault({sim::ConsoleFaultKind::kError, "set network dhcp"});
  run = Run({"set", "--ethernet-speed", "auto"});
  EXPECT_EQ(run.status, 1) << testing::PrintToString(run);
  EXPECT_THAT(run.err,
              AllOf(HasSubstr("kt4ctl: DHCP: partly written, then refused: the converter holds part of it\n"),
                    HasSubstr("kt4ctl: Ethernet speed: not sent\n"),
                    HasSubstr("write the whole configuration again before it restarts")));
  ExpectLeftAtLogin();

  session().ClearFaults();
  // The link goes with DHCP's first line, so whether the converter took it cannot be known: the
  // setting is "sent, not confirmed". The status is 2, as nobody refused anything. The login stage
  // is not checked, since no logout can be sent over a dead link.
  session().InjectFault({sim::ConsoleFaultKind::kHangUp, "set network static"});
  run = Run({"set", "--ethernet-speed", "auto"});
  EXPECT_EQ(run.status, 2) << testing::PrintToString(run);
  EXPECT_THAT(run.err, AllOf(HasSubstr("kt4ctl: DHCP: sent, not confirmed"),
                             HasSubstr("kt4ctl: Ethernet speed: not sent\n"),
                             HasSubstr("kt4ctl: Serial port profile: not sent\n")));
}

// A signal during a write: the line under way is finished, no further setting is written, the console is
// logged out, the port closed, what was written is named, and the status is 128 + the signal.
TEST_F(UsbCommandsTest, ASignalStopsTheWriteBetweenSettingsAndLogsOut) {
  // The status is 128 plus the signal's number: SIGTERM is 15 and gives 143, SIGINT is 2 and gives
  // 130, SIGHUP is 1 and gives 129.
  struct Case {
    int signal_number;
    int status;
    const char* name;
  };
  for (const Case& c :
       {Case{SIGTERM, 143, "SIGTERM"}, Case{SIGINT, 130, "SIGINT"}, Case{SIGHUP, 129, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    session().ClearLines();
    session().SetSettings(console_initial_);
    // The signal comes with the second line, after the address. The mask is therefore confirmed
    // and reported as written, and the gateway, next in order, is the first setting not sent.
    RaiseAfterLine("set network submask", c.signal_number);
    CliRun run = Run({"set", "--dhcp", "off", "--ip", "192.168.10.40"});
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    EXPECT_THAT(LinesStartingWith("set"),
                testing::ElementsAre("set network ip=192.168.10.40", "set network submask=255.255.255.0"));
    EXPECT_THAT(
        run.err,
        AllOf(HasSubstr("kt4ctl: IP address: written\n"), HasSubstr("kt4ctl: Subnet mask: written\n"),
              HasSubstr("kt4ctl: Gateway: not sent\n"), HasSubstr("kt4ctl: Serial port profile: not sent\n"),
              HasSubstr(std::string("stopped by ") + c.name)));
    // Asserted and not just expected, as back() on an empty list is undefined.
    ASSERT_FALSE(session().Lines().empty());
    EXPECT_EQ(session().Lines().back().text, "exit");
    ExpectLeftAtLogin();
    // With a null new action sigaction only reports the present one. Were the command's handler
    // still in place, a later signal to the test program would reach it and not end the program.
    struct sigaction now {};
    sigaction(c.signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the disposition is put back";
  }
}

// After a stop, the console is said to be logged out only when it confirmed the logout; otherwise the
// command says that it may still be logged in.
TEST_F(UsbCommandsTest, AStopSaysLoggedOutOnlyAfterAConfirmedLogout) {
  // `says` must end the output and `left_at` is where the console really is. The two can differ: a
  // console that took the "exit" is at its login, yet the program has to say that it may still be
  // logged in if the answer never came.
  struct Case {
    const char* name;
    std::optional<sim::ConsoleFault> fault;
    bool hang_up_at_stop;  // the cable goes with the line that the stop comes during
    const char* says;
    const char* warning;  // on standard error as well; null: none
    sim::ConsoleStage left_at;
  };
  const char* kMayStillBeLoggedIn =
      "stopped by SIGTERM; the port was closed; the console may still be logged in\n";
  const char* kUnconfirmed = "warning: the console did not confirm the logout; it may still be logged in\n";
  // The four ways a stop can end: no logout sent, logout sent but unanswered, logout refused,
  // logout confirmed. Only the last may say that the console was logged out, and it is the only
  // one without a warning.
  const Case cases[] = {
      {"the link fails before the logout", std::nullopt, true, kMayStillBeLoggedIn,
       "warning: the link was closed before the logout; the console may still be logged in\n",
       sim::ConsoleStage::kCommand},
      // The console takes the "exit", but the program never hears it.
      {"the link fails during the logout", sim::ConsoleFault{sim::ConsoleFaultKind::kHangUp, "exit"}, false,
       kMayStillBeLoggedIn, kUnconfirmed, sim::ConsoleStage::kLogin},
      {"the logout is refused", sim::ConsoleFault{sim::ConsoleFaultKind::kError, "exit", std::nullopt}, false,
       kMayStillBeLoggedIn, kUnconfirmed, sim::ConsoleStage::kCommand},
      {"the logout is confirmed", std::nullopt, false,
       "stopped by SIGTERM; the console was logged out and the port closed\n", nullptr,
       sim::ConsoleStage::kLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session().ClearFaults();
    // The first and third cases leave the console logged in, and two of them leave the link hung
    // up, so both are put back before the next case.
    session().SetLoggedIn(false);
    backend_.HangUp(kPort, false);
    if (c.fault) {
      session().InjectFault(*c.fault);
    }
    bool raised = false;
    // Written out here because it needs more than RaiseAfterLine gives: it can cut the link at the
    // stop and it passes on the console's own hang-ups. It captures this iteration's variables by
    // reference, so it is meant only for the Run below.
    backend_.SetResponder(kPort, [&](const Bytes& written) {
      sim::ConsoleEffects effects;
      session().Feed(written, effects);
      // With DHCP on no address is sent, so this is the first set line of the write, and the stop
      // comes as early in it as possible.
      if (!raised && !session().Lines().empty() &&
          session().Lines().back().text.starts_with("set network static")) {
        raised = true;
        ::raise(SIGTERM);
        // Returning before the delivery below loses the reply to this line as well, as a pulled
        // cable would. No "exit" can follow, which leaves the console at its command stage.
        if (c.hang_up_at_stop) {
          backend_.HangUp(kPort);
          return;
        }
      }
      for (const sim::ConsoleOutput& output : effects.output) {
        backend_.Deliver(kPort, output.bytes, output.delay);
      }
      // Carries out the hang-up fault on "exit": the console has already logged itself out, and
      // the program loses the link before it can hear so.
      if (effects.hang_up) {
        backend_.HangUp(kPort);
      }
    });
    CliRun run = Run({"set", "--dhcp", "on"});
    // The status stays that of the signal in all four cases. A failed logout is told in the text
    // and does not turn the status into 2.
    EXPECT_EQ(run.status, 143) << testing::PrintToString(run);
    EXPECT_THAT(run.err, testing::EndsWith(c.says));
    if (c.warning != nullptr) {
      EXPECT_THAT(run.err, HasSubstr(std::string("kt4ctl: ") + c.warning));
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr("warning")));
    }
    EXPECT_EQ(session().Stage(), c.left_at);
    EXPECT_FALSE(backend_.IsOpen(kPort));
  }
}

// One adapter that cannot be opened never stops another; a missing published one neither.
TEST_F(UsbCommandsTest, AnAdapterThatCannotBeOpenedDoesNotStopTheOthers) {
  backend_.AddAdapter("/dev/ttyUSB7", "KT4 USB");
  backend_.FailAlways("/dev/ttyUSB7", Op::kOpen);
  setenv(serial::kPublishedAdaptersVariable, "/nonexistent/kt4-pty|KT4 USB (kt4sim)|0403:6009", 1);
  CliRun list = RunKt4ctl({"usb", "list"});
  EXPECT_EQ(list.status, 0) << testing::PrintToString(list);
  EXPECT_EQ(list.out,
            "ADAPTER         DESCRIPTION  COM\n"
            "KT4 USB, COM 3  KT4 USB      3\n");
  EXPECT_THAT(list.err, AllOf(HasSubstr("/dev/ttyUSB7 cannot be opened"),
                              HasSubstr("/nonexistent/kt4-pty cannot be opened")));
  // No --port is needed: the adapters that cannot be opened do not count as choices, so one is
  // left and it is taken. In ThePortChoosesAmongSeveralAdapters two that do open make the same
  // command ambiguous.
  CliRun show = Run({"show"});
  EXPECT_EQ(show.status, 0) << testing::PrintToString(show);
  unsetenv(serial::kPublishedAdaptersVariable);

  // An adapter is still present, but it cannot be opened, and that ends with the same status as
  // having none.
  backend_.Unplug(kPort);
  EXPECT_EQ(RunKt4ctl({"usb", "list"}).status, 2) << "none that works";
}

TEST_F(UsbCommandsTest, APortPathReachesOnlyItsOwnAdapter) {
  // An adapter whose node is a real file, reached through a link as /dev/serial/by-id/ gives one.
  const std::string node = dir_.Write("ttyUSB5", "");
  const std::string link = dir_.Path("usb-KT4-if00-port0");
  // A real link to a real file, because the link has to be resolved by the file system before its
  // target can be compared with the adapters' paths.
  std::filesystem::create_symlink(node, link);
  backend_.AddAdapter(node, "KT4 USB");

  // Listing opens each adapter once to see whether it works, so a count of 1 means listed only,
  // and 2 means listed and then used.
  auto opens = [&](const std::string& path) {
    const std::vector<std::string> log = backend_.Log(path);
    return std::count(log.begin(), log.end(), "open");
  };
  // /dev/ttyS3 ends in the same number as /dev/ttyUSB3, the adapter listed as COM 3. A path
  // compared by its number would send the login to the wrong device.
  CliRun other = Run({"show", "--port", "/dev/ttyS3"});
  EXPECT_EQ(other.status, 2) << testing::PrintToString(other);
  EXPECT_THAT(other.err, HasSubstr("no KT4 adapter at /dev/ttyS3"));
  EXPECT_EQ(opens(kPort), 1) << "listed, never chosen for sharing the number 3: "
                             << testing::PrintToString(other);

  backend_.ClearRecords(kPort);
  backend_.ClearRecords(node);
  // No console stands behind this adapter, so the command's status is not checked. The two counts
  // show which adapter was chosen.
  CliRun linked = Run({"show", "--port", link});
  EXPECT_EQ(opens(node), 2) << "listed, then opened as the link's target: " << testing::PrintToString(linked);
  EXPECT_EQ(opens(kPort), 1);

  CliRun direct = Run({"show", "--port", kPort});
  EXPECT_EQ(direct.status, 0) << testing::PrintToString(direct);
}

// Neither --verbose nor any message shows the password, nor a console's echo of it.
TEST_F(UsbCommandsTest, VerboseNeverShowsThePasswordNorItsEcho) {
  // The banner holds the text "login:" inside "Last login:", which must not be taken for a prompt,
  // and the echo sends the password back as console output, which --verbose prints.
  sim::ConsoleOptions options;
  options.user = kUser;
  options.password = kConsolePassword;
  options.echo_password = true;
  options.login_banner = {"Last login: Mon Jan  5 10:21:07", "Welcome"};
  console_.reset();
  console_.emplace(backend_, kPort, options);
  CliRun run = Run({"show", "--verbose"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  // The echo's line is still shown, with asterisks for its text, so a reader sees that a line
  // came. The stem is searched for as well as the whole password, in case only part of it were
  // masked.
  EXPECT_THAT(run.err, AllOf(HasSubstr("console: Welcome"), HasSubstr("console: ********"),
                             Not(HasSubstr(kConsolePassword)), Not(HasSubstr("żółw"))));
  // Each login attempt types the user name as a line of its own. One such line means that the
  // banner did not start a second attempt.
  EXPECT_EQ(std::count_if(session().Lines().begin(), session().Lines().end(),
                          [](const sim::ReceivedLine& line) { return line.text == kUser; }),
            1)
      << "logged in at the first attempt";

  // A password that is the user name shows neither as the user name's line nor as its echo.
  options.password = kUser;
  options.echo_password = false;
  console_.reset();
  console_.emplace(backend_, kPort, options);
  CliRun same = Run({"show", "--verbose"}, kUser);
  EXPECT_EQ(same.status, 0) << testing::PrintToString(same);
  // Now the user name's line has to be hidden too: it has the same text as the password, and
  // showing it would give the password away.
  EXPECT_THAT(same.err, AllOf(HasSubstr("console: ********"), Not(HasSubstr(kUser))));
}

TEST_F(UsbCommandsTest, ThePortChoosesAmongSeveralAdapters) {
  backend_.AddAdapter("/dev/ttyUSB7", "KT4 USB");
  CliRun ambiguous = Run({"show"});
  EXPECT_EQ(ambiguous.status, 64);
  // The message names both entries in the form that --port takes, so the user can copy one. This
  // is a usage error, as the command line has to choose.
  EXPECT_THAT(ambiguous.err, AllOf(HasSubstr("KT4 USB, COM 3"), HasSubstr("KT4 USB, COM 7")));
  EXPECT_FALSE(backend_.IsOpen(kPort));

  // The same adapter by its path, by its number and by its entry in the list. The speed is given
  // with its unit here, as a dialog entry would be.
  for (const char* port : {kPort, "3", "KT4 USB, COM 3"}) {
    CliRun run = Run({"show", "--port", port, "--speed", "9600 bit/s"});
    EXPECT_EQ(run.status, 0) << port << testing::PrintToString(run);
  }
  CliRun elsewhere = Run({"show", "--port", "/dev/ttyUSB9"});
  // Status 2 and not 64: the option is well formed, and it is the adapter that is not there.
  EXPECT_EQ(elsewhere.status, 2);
  EXPECT_THAT(elsewhere.err, HasSubstr("no KT4 adapter at /dev/ttyUSB9"));
}

// An entry as usb list shows it is taken as it stands, even when its description holds a slash.
TEST_F(UsbCommandsTest, AnEntryWithASlashInItsDescriptionChoosesItsAdapter) {
  const std::string path = "/dev/ttyUSB8";
  backend_.AddAdapter(path, "KT4 USB/485");
  sim::ConsoleOptions options;
  options.user = kUser;
  options.password = kConsolePassword;
  // A console of its own for this adapter, so that the login can succeed there and the lines show
  // which of the two was used. As a local it is gone before TearDown, while the backend still
  // exists.
  SimulatedConsole second(backend_, path, options);
  CliRun run = Run({"show", "--port", "KT4 USB/485, COM 8"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_FALSE(second.session().Lines().empty()) << "the entry's adapter was used";
  EXPECT_THAT(session().Lines(), testing::IsEmpty()) << "the other adapter was not";
}

// ---- Several adapters at once -----------------------------------------------------------------------

constexpr const char* kSecondPort = "/dev/ttyUSB5";
constexpr const char* kThirdPort = "/dev/ttyUSB7";

// Adds two more converters to the one of the base fixture, each with its own console and address,
// so that a row or a written value can be traced to its adapter. All three accept the same login,
// as a command that works several adapters is given one user name and one password.
class SeveralAdapters : public UsbCommandsTest {
 protected:
  // The base comes first, since it clears the environment and turns on virtual time before any
  // console is built.
  void SetUp() override {
    UsbCommandsTest::SetUp();
    for (const char* port : {kSecondPort, kThirdPort}) {
      backend_.AddAdapter(port, kPortDescription);
      sim::ConsoleOptions options;
      options.user = kUser;
      options.password = kConsolePassword;
      // Compares pointers, not text. That works because the loop goes over these very constants.
      // The last octets 25 and 27 tell the two apart, and 20 is the first console's.
      options.settings.ip = sim::MakeIpv4(192, 168, 10, port == kSecondPort ? 25 : 27);
      options.settings.submask = sim::MakeIpv4(255, 255, 255, 0);
      options.settings.gateway = sim::MakeIpv4(192, 168, 10, 1);
      // Held by pointer, so the consoles do not move when the vector grows. Speed and profile are
      // left at their defaults, which the tables below show as "auto" and "TCP Sockets".
      others_.push_back(std::make_unique<SimulatedConsole>(backend_, port, options));
    }
  }
  // The reverse of SetUp: these consoles go before the base turns virtual time off.
  void TearDown() override {
    others_.clear();
    UsbCommandsTest::TearDown();
  }
  // Relies on the order in which SetUp adds the consoles: index 0 is kSecondPort and index 1 is
  // kThirdPort.
  sim::ConsoleSession& second() { return others_[0]->session(); }
  sim::ConsoleSession& third() { return others_[1]->session(); }
  std::vector<sim::ConsoleSession*> Sessions() { return {&session(), &second(), &third()}; }

  // Nothing reached any console, and no adapter stayed open.
  void ExpectNothingSent() {
    // Goes by received lines and by ports still open, so an adapter that was merely opened to list
    // it and closed again passes.
    for (sim::ConsoleSession* console : Sessions()) {
      EXPECT_THAT(console->Lines(), testing::IsEmpty());
    }
    for (const char* port : {kPort, kSecondPort, kThirdPort}) {
      EXPECT_FALSE(backend_.IsOpen(port)) << port;
    }
  }

  std::vector<std::unique_ptr<SimulatedConsole>> others_;
};

TEST_F(SeveralAdapters, ShowAllReadsEveryAdapterAndGivesARowEach) {
  // With several adapters each row is named by its path, and carries its own status and the count
  // of values read. The six settings stand between those columns in their usual order.
  CliRun table = Run({"show", "--all"});
  ASSERT_EQ(table.status, 0) << testing::PrintToString(table);
  EXPECT_EQ(table.out,
            "ADAPTER       STATUS  RESULT  IP ADDRESS     SUBNET MASK    GATEWAY       DHCP  ETHERNET SPEED  "
            "SERIAL PORT PROFILE  READ\n"
            "/dev/ttyUSB3  0       ok      192.168.10.20  255.255.255.0  192.168.10.1  Off   100 Mbit/s      "
            "RealPort             6/6\n"
            "/dev/ttyUSB5  0       ok      192.168.10.25  255.255.255.0  192.168.10.1  Off   auto            "
            "TCP Sockets          6/6\n"
            "/dev/ttyUSB7  0       ok      192.168.10.27  255.255.255.0  192.168.10.1  Off   auto            "
            "TCP Sockets          6/6\n");
  EXPECT_EQ(table.err, "");
  for (sim::ConsoleSession* console : Sessions()) {
    EXPECT_EQ(console->Stage(), sim::ConsoleStage::kLogin) << "logged out";
  }

  CliRun json = Run({"show", "--all", "--json"});
  ASSERT_EQ(json.status, 0) << testing::PrintToString(json);
  ASSERT_EQ(Lines(json.out).size(), 3u);
  // Row 1 is the second adapter: JSON has one object for each adapter and no header, while the CSV
  // below has a header and so four lines for three adapters.
  EXPECT_EQ(
      Lines(json.out)[1],
      R"({"adapter":"/dev/ttyUSB5","status":0,"result":"ok","ip":"192.168.10.25","submask":"255.255.255.0",)"
      R"("gateway":"192.168.10.1","dhcp":"Off","speed":"auto","profile":"TCP Sockets","read":"6/6"})");
  CliRun csv = Run({"show", "--all", "--csv"});
  ASSERT_EQ(csv.status, 0) << testing::PrintToString(csv);
  ASSERT_EQ(Lines(csv.out).size(), 4u) << csv.out;
  EXPECT_EQ(Lines(csv.out)[0], "adapter,status,result,ip,submask,gateway,dhcp,speed,profile,read");
  EXPECT_EQ(Lines(csv.out)[3],
            "/dev/ttyUSB7,0,ok,192.168.10.27,255.255.255.0,192.168.10.1,Off,auto,TCP Sockets,6/6");

  // A row says how many of the six it read, and fails when not all were; the others stand.
  second().InjectFault({sim::ConsoleFaultKind::kGarbage, "show ethernet"});
  CliRun partly = Run({"show", "--all", "--csv"});
  EXPECT_EQ(partly.status, 2) << testing::PrintToString(partly);
  ASSERT_EQ(Lines(partly.out).size(), 4u) << partly.out;
  EXPECT_EQ(Lines(partly.out)[1],
            "/dev/ttyUSB3,0,ok,192.168.10.20,255.255.255.0,192.168.10.1,Off,100 Mbit/s,RealPort,6/6");
  EXPECT_EQ(Lines(partly.out)[2],
            "/dev/ttyUSB5,2,failed,192.168.10.25,255.255.255.0,192.168.10.1,Off,,TCP Sockets,5/6");
  EXPECT_THAT(partly.err,
              HasSubstr("/dev/ttyUSB5: kt4ctl: the converter's replies did not give: Ethernet speed"));

  // A read cut short gives its row what it read, and how much.
  second().ClearFaults();
  // The logout comes after the network reply, so the four values of that reply are all there is:
  // 4/6. The reason is given as well as the names of the missing values, each line with the
  // adapter's path in front.
  second().InjectFault({sim::ConsoleFaultKind::kLogout, "show ethernet"});
  CliRun cut = Run({"show", "--all", "--csv"});
  EXPECT_EQ(cut.status, 2) << testing::PrintToString(cut);
  ASSERT_EQ(Lines(cut.out).size(), 4u) << cut.out;
  EXPECT_EQ(Lines(cut.out)[2], "/dev/ttyUSB5,2,failed,192.168.10.25,255.255.255.0,192.168.10.1,Off,,,4/6");
  EXPECT_THAT(cut.err,
              AllOf(HasSubstr("/dev/ttyUSB5: kt4ctl: the converter's replies did not give: Ethernet "
                              "speed, Serial port profile"),
                    HasSubstr("/dev/ttyUSB5: kt4ctl: The converter's console was found logged out")));
}

TEST_F(SeveralAdapters, APortGivenTwiceWorksThoseTwoOnly) {
  // One adapter is named by path and the other by number. The rows follow the order of the options
  // and not that of the list, so the third adapter comes first.
  CliRun run = Run({"info", "network", "--port", kThirdPort, "--port", "3", "--json"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], AllOf(HasSubstr(R"("adapter":"/dev/ttyUSB7")"), HasSubstr("192.168.10.27")));
  EXPECT_THAT(rows[1], AllOf(HasSubstr(R"("adapter":"/dev/ttyUSB3")"), HasSubstr("192.168.10.20")));
  EXPECT_THAT(second().Lines(), testing::IsEmpty()) << "an adapter not named is not worked";
  // Finding the adapter for "3" takes a listing, which opens and closes each adapter. Exactly one
  // such pair shows that no session followed.
  EXPECT_THAT(backend_.Log(kSecondPort), testing::ElementsAre("open", "close")) << "only listed";
}

// One converter's cable is pulled in the middle of the write: the others take their whole write, the
// failed one names what it holds, and the exit status is the worst of them.
TEST_F(SeveralAdapters, OneAdapterFailingMidWriteDoesNotStopTheOthers) {
  // The speed is sent before the profile, so this converter has taken the new speed when its link
  // goes, and the profile's line is left without an answer.
  second().InjectFault({sim::ConsoleFaultKind::kHangUp, "set profile"});
  CliRun run = Run({"set", "--all", "--ethernet-speed", "10", "--profile", "ia", "--csv"});
  EXPECT_EQ(run.status, 2) << testing::PrintToString(run);
  EXPECT_EQ(run.out, "adapter,status,result\n/dev/ttyUSB3,0,ok\n/dev/ttyUSB5,2,failed\n/dev/ttyUSB7,0,ok\n");
  EXPECT_THAT(run.err, AllOf(HasSubstr("/dev/ttyUSB5: kt4ctl: Ethernet speed: written\n"),
                             HasSubstr("/dev/ttyUSB5: kt4ctl: Serial port profile: sent, not confirmed")));
  // Adapters that succeed write nothing to standard error, so the failing one's lines are not
  // buried.
  EXPECT_THAT(run.err, Not(HasSubstr("/dev/ttyUSB3:")));
  for (sim::ConsoleSession* console : {&session(), &third()}) {
    EXPECT_EQ(console->Settings().speed, sim::EthernetSpeed::k10);
    EXPECT_EQ(console->Settings().profile, sim::SerialProfile::kIndustrialAutomation);
    EXPECT_EQ(console->Stage(), sim::ConsoleStage::kLogin);
  }
  // The speed is certain, as it was confirmed. The profile of this console is not checked, in
  // keeping with the report that it was "sent, not confirmed".
  EXPECT_EQ(second().Settings().speed, sim::EthernetSpeed::k10);
  for (const char* port : {kPort, kSecondPort, kThirdPort}) {
    EXPECT_FALSE(backend_.IsOpen(port)) << port;
  }
}

TEST_F(SeveralAdapters, AWrongPasswordIsRefusedOnEveryAdapter) {
  CliRun run = Run({"show", "--all", "--csv"}, "zle-haslo");
  EXPECT_EQ(run.status, 1) << testing::PrintToString(run);
  // Seven empty fields follow the result: the six settings and the count. The login failed before
  // any reading, so the count is empty as well and not 0/6.
  EXPECT_EQ(Lines(run.out)[1], "/dev/ttyUSB3,1,refused,,,,,,,");
  for (sim::ConsoleSession* console : Sessions()) {
    // The simulator marks the lines that it took as a password as redacted, so they can be counted
    // without knowing their text. The wrong password must be tried equally often on each adapter.
    std::size_t passwords = 0;
    for (const sim::ReceivedLine& line : console->Lines()) {
      passwords += line.redacted ? 1 : 0;
    }
    EXPECT_EQ(passwords, 6u) << "six attempts on each";
  }
}

// One static address on several converters is a conflict: refused before an adapter is even opened.
TEST_F(SeveralAdapters, WhatCannotGoToSeveralConvertersIsRefusedBeforeAnythingIsSent) {
  const std::string file =
      dir_.Write("static.txt",
                 "ip:  10.0.0.5\rsubmask:  255.0.0.0\rgateway:  10.0.0.1\rdhcp:  Off\rspeed:  auto\r"
                 "serial port profile:  RealPort\r");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // The last case needs the names resolved: the path and the number 3 look different but mean the
  // same adapter, which two sessions cannot share. The save case is refused because several
  // converters would write one file.
  const Case cases[] = {
      {"set --ip with --all", {"set", "--ip", "10.0.0.5", "--dhcp", "off", "--all"}, "same address"},
      {"set --ip with two ports",
       {"set", "--ip", "10.0.0.5", "--port", kPort, "--port", kThirdPort},
       "same address"},
      {"load of a static address", {"load", file, "--all"}, "static address"},
      {"save to one file", {"save", dir_.Path("out.txt"), "--all"}, "one --port"},
      {"--all and --port", {"show", "--all", "--port", kPort}, "exclude each other"},
      {"the same adapter twice", {"show", "--port", kPort, "--port", "3"}, "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* port : {kPort, kSecondPort, kThirdPort}) {
      backend_.ClearRecords(port);
    }
    CliRun run = Run(c.args);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_EQ(run.out, "");
    ExpectNothingSent();
  }
  // Settings that several converters can share go to all of them.
  CliRun run = Run({"set", "--all", "--mask", "255.255.0.0", "--dhcp", "off"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  // The mask is the same for all, while the addresses in each write come from that converter's own
  // reading, which is why the shared command does not give them all one address.
  for (sim::ConsoleSession* console : Sessions()) {
    EXPECT_EQ(console->Settings().submask, sim::MakeIpv4(255, 255, 0, 0));
  }
  EXPECT_EQ(second().Settings().ip, sim::MakeIpv4(192, 168, 10, 25)) << "each keeps its own address";
}

// A signal stops every adapter's work at its next line boundary; each console is logged out.
TEST_F(SeveralAdapters, ASignalStopsEveryAdapterAndEachLogsOut) {
  RaiseAfterLine("set network static", SIGTERM);  // on the first adapter's worker only
  CliRun run = Run({"set", "--port", kPort, "--port", kSecondPort, "--dhcp", "on", "--csv"});
  EXPECT_EQ(run.status, 143) << testing::PrintToString(run);
  // Only the first adapter's row is fixed. How far the second had come when the signal arrived
  // depends on the threads, so of that one just the logout and the closed port are checked.
  EXPECT_THAT(Lines(run.out), testing::Contains("/dev/ttyUSB3,143,stopped"));
  // The signal comes after the first of DHCP's two lines, yet DHCP is reported as written: a
  // setting once begun is completed, and the stop takes effect before the next one.
  EXPECT_THAT(run.err, AllOf(HasSubstr("/dev/ttyUSB3: kt4ctl: DHCP: written\n"),
                             HasSubstr("/dev/ttyUSB3: kt4ctl: Serial port profile: not sent\n"),
                             HasSubstr("/dev/ttyUSB3: kt4ctl usb set: stopped by SIGTERM; the console was "
                                       "logged out and the port closed")));
  for (sim::ConsoleSession* console : {&session(), &second()}) {
    EXPECT_EQ(console->Stage(), sim::ConsoleStage::kLogin) << "logged out";
  }
  EXPECT_FALSE(backend_.IsOpen(kPort));
  EXPECT_FALSE(backend_.IsOpen(kSecondPort));
}

// The six values in the order in which the journal keeps them. Mask, gateway and DHCP are fixed to
// what the fixture's console starts with, so just the three that the tests vary are parameters.
journal::UsbSettings UsbRecorded(const char* ip, const char* speed, const char* profile) {
  journal::UsbSettings settings;
  settings.values = {std::string(ip),    std::string("255.255.255.0"), std::string("192.168.10.1"),
                     std::string("Off"), std::string(speed),           std::string(profile)};
  return settings;
}

// Standard input on /dev/null for a test: no terminal to ask on, whoever runs the test.
class NoTerminal {
 public:
  // The present standard input is duplicated before it is replaced, because dup2 closes what it
  // replaces and the copy is the way back to it.
  NoTerminal() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  ~NoTerminal() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would put back and close the same saved descriptor a second time.
  NoTerminal(const NoTerminal&) = delete;
  NoTerminal& operator=(const NoTerminal&) = delete;

 private:
  int saved_;
};

// usb set, usb load and usb undo record each write before its first set line: the six settings as read,
// those written, the adapter; then what became of each setting. usb undo writes the `before` back, and
// no password is anywhere in the journal's folder.
TEST_F(UsbCommandsTest, SetLoadAndUndoRecordEachWriteBeforeItsFirstSetLine) {
  ScopedJournal journal;
  std::vector<std::string> at_first_set;
  // Has to be in place before the first command, since it sees the journal only at the moment when
  // a set line reaches the console.
  KeepJournalAtFirstSetLine(journal, at_first_set);
  const journal::UsbSettings before = UsbRecorded("192.168.10.20", "100 Mbit/s", "RealPort");
  const journal::UsbSettings after = UsbRecorded("192.168.10.20", "100 Mbit/s", "TCP Sockets");

  CliRun set = Run({"set", "--profile", "tcp_sockets"});
  ASSERT_EQ(set.status, 0) << testing::PrintToString(set);
  // One write gives one snapshot, and it holds one line: the entry was already on disk when the
  // console took the first set line, and the outcome was not there yet.
  ASSERT_EQ(at_first_set.size(), 1u);
  ASSERT_EQ(Lines(at_first_set[0]).size(), 1u) << at_first_set[0];
  const journal::ParsedLine entry = journal::ParseLine(Lines(at_first_set[0])[0]);
  ASSERT_TRUE(std::holds_alternative<journal::Entry>(entry)) << at_first_set[0];
  EXPECT_EQ(std::get<journal::Entry>(entry).write,
            (std::variant<journal::NetworkWrite, journal::UsbWrite>(
                journal::UsbWrite{kPort, std::nullopt, before, after})));
  const std::vector<std::string> lines = Lines(journal.Text());
  // After the command the journal has a second line, the outcome, with all six settings marked as
  // written, since a write sends them all and not just the one that was asked for.
  ASSERT_EQ(lines.size(), 2u);
  journal::UsbResult written;
  written.settings.fill(journal::SettingResult::kWritten);
  EXPECT_EQ(std::get<journal::OutcomeLine>(journal::ParseLine(lines[1])).outcome, journal::Outcome(written));
  ExpectLeftAtLogin();

  // The converter holds what the change wrote: the undo writes what it replaced, without a question.
  session().ClearLines();
  CliRun undo = Run({"undo"});
  ASSERT_EQ(undo.status, 0) << testing::PrintToString(undo);
  EXPECT_THAT(undo.err, HasSubstr(std::string(kPort) + " reports the settings the change sent"));
  EXPECT_THAT(LinesStartingWith("set profile"), testing::ElementsAre("set profile profile=realport"));
  EXPECT_EQ(session().Settings(), console_initial_);
  ExpectLeftAtLogin();

  const std::string file = dir_.Write("site.txt",
                                      "ip:  10.1.2.3\rsubmask:  255.0.0.0\rgateway:  10.0.0.1\rdhcp:  Off\r"
                                      "speed:  10 Mbit/s\rserial port profile:  Serial Bridge\r");
  CliRun load = Run({"load", file});
  ASSERT_EQ(load.status, 0) << testing::PrintToString(load);
  // Three writes so far, the set, the undo and the load, so the load's snapshot has index 2. It
  // holds two lines for each of the first two and the load's entry alone: 2 + 2 + 1 = 5.
  ASSERT_EQ(at_first_set.size(), 3u);
  EXPECT_EQ(Lines(at_first_set[2]).size(), 5u) << "the load's entry is there before its first line";

  CliRun history = RunKt4ctl({"history", "--json"});
  ASSERT_EQ(history.status, 0) << testing::PrintToString(history);
  const std::vector<std::string> rows = Lines(history.out);
  // The six journal lines make three rows, as an entry and its outcome are shown together, newest
  // first: row 0 is the load, and row 1 is the undo, whose `before` has the profile that the set
  // had written.
  ASSERT_EQ(rows.size(), 3u) << history.out;
  EXPECT_THAT(rows[0], AllOf(HasSubstr(R"("road":"usb","mac":null,"port":")" + std::string(kPort) + "\""),
                             HasSubstr(R"("after":{"ip":"10.1.2.3","submask":"255.0.0.0")"),
                             HasSubstr(R"("result":{"ip":"written","submask":"written")")));
  EXPECT_THAT(rows[1], HasSubstr(R"("profile":"TCP Sockets"},"after":{)"));
  EXPECT_THAT(journal.AllBytes(), Not(HasSubstr(kConsolePassword)));
  // The load's `before` is what the console held just before it, and its undo writes that back.
  const std::vector<std::string> recorded = Lines(journal.Text());
  ASSERT_EQ(recorded.size(), 6u) << journal.Text();
  const journal::ParsedLine load_entry = journal::ParseLine(recorded[4]);
  ASSERT_TRUE(std::holds_alternative<journal::Entry>(load_entry)) << recorded[4];
  EXPECT_EQ(std::get<journal::UsbWrite>(std::get<journal::Entry>(load_entry).write).before, before);
  // Without an id the undo takes the latest change, which is the load, and not the earlier one
  // that was already undone.
  CliRun load_undone = Run({"undo"});
  ASSERT_EQ(load_undone.status, 0) << testing::PrintToString(load_undone);
  EXPECT_EQ(session().Settings(), console_initial_);
  ExpectLeftAtLogin();
}

// usb undo --id: an unknown id and a change of the network road write nothing; a change written through
// another adapter is always asked about, even when the converter holds what it wrote, and the question
// shows the recorded text with its control characters made harmless.
TEST_F(UsbCommandsTest, UndoByIdAsksForAChangeOfAnotherAdapterAndRefusesWhatIsNoUsbChange) {
  ScopedJournal journal;
  journal::UsbSettings escaped = UsbRecorded("\x1b[2J10.9.9.9", "100 Mbit/s", "RealPort");
  escaped.values[journal::kUsbDhcp] = "On";  // the addresses are not sent, nor checked
  const std::array<std::uint8_t, 6> mac = {0x00, 0x40, 0x9d, 0x01, 0x02, 0x03};
  // The USB entry's second set of values is exactly what the fixture's console holds. The settings
  // therefore give no reason to ask, and the question below can only come from the other adapter's
  // path.
  std::vector<journal::Entry> entries = {
      journal::UsbEntry(journal::Program::kKt4ctl, "/dev/ttyUSB9", std::nullopt, escaped,
                        UsbRecorded("192.168.10.20", "100 Mbit/s", "RealPort")),
      journal::NetworkEntry(journal::Program::kKt4ctl, mac, std::nullopt, journal::DhcpRequest())};
  {
    // In a block of its own, so that this journal object is gone before the command opens the same
    // journal.
    journal::Journal file(journal.Path());
    ASSERT_EQ(file.BeginRun(entries), std::nullopt);
    journal::UsbResult written;
    written.settings.fill(journal::SettingResult::kWritten);
    ASSERT_EQ(file.RecordOutcome(entries[0].id, written), std::nullopt);
  }
  const std::string& usb_id = entries[0].id;
  const std::string& network_id = entries[1].id;
  struct Case {
    std::string id;
    int status;
    std::string says;
  };
  // The first two are mistakes in the command line, status 64. The third is a valid change that
  // the user declined, status 1. In its text the escape byte at the start of the recorded address
  // is shown as "?", so that "[2J" cannot act on the terminal.
  const Case cases[] = {
      {"no-such-change", 64, "kt4ctl usb undo: the journal of changes holds no change no-such-change\n"},
      {network_id, 64,
       "kt4ctl usb undo: change " + network_id + " was made on the network road: kt4ctl undo MAC --id " +
           network_id + " puts it back\n"},
      {usb_id, 1,
       "kt4ctl usb undo: the change was written through /dev/ttyUSB9, and is put back through "s + kPort +
           "\nkt4ctl usb undo: Write the previous settings (ip=?[2J10.9.9.9, submask=255.255.255.0, "
           "gateway=192.168.10.1, dhcp=On, speed=100 Mbit/s, profile=RealPort) through " +
           kPort + "? Answered no"},
  };
  // Without this, a test started from a terminal would wait there for an answer. With no terminal
  // the question is answered no.
  NoTerminal no_terminal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    session().ClearLines();
    CliRun run = Run({"undo", "--id", c.id});
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
    EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
    EXPECT_EQ(session().Settings(), console_initial_);
    ExpectLeftAtLogin();
  }
}

// An undo when the converter was changed since the change: a question, which without a terminal is
// answered no (exit 1, nothing written); --yes writes. A journal that cannot be written stops a write
// before its first line.
TEST_F(UsbCommandsTest, UndoAsksWhenTheConverterChangedSinceAndAnUnwritableJournalWritesNothing) {
  ScopedJournal journal;
  ASSERT_EQ(Run({"set", "--profile", "tcp_sockets"}).status, 0);
  // Left out of the journal on purpose: the latest recorded change is still the first one, while
  // the converter now has a speed that differs from what that change wrote. This is the state that
  // makes the undo ask.
  CliRun unrecorded = Run({"set", "--ethernet-speed", "10", "--no-journal"});
  ASSERT_EQ(unrecorded.status, 0) << testing::PrintToString(unrecorded);
  EXPECT_THAT(unrecorded.err, HasSubstr("--no-journal"));
  session().ClearLines();
  {
    // In a block, so that the real standard input is back for the undo with --yes, which asks
    // nothing.
    NoTerminal no_terminal;
    CliRun asked = Run({"undo"});
    EXPECT_EQ(asked.status, 1) << testing::PrintToString(asked);
    EXPECT_THAT(asked.err, AllOf(HasSubstr("reports other settings now"), HasSubstr("it was changed since"),
                                 HasSubstr("Answered no"), HasSubstr("nothing was written")));
  }
  EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
  ExpectLeftAtLogin();
  CliRun yes = Run({"undo", "--yes"});
  ASSERT_EQ(yes.status, 0) << testing::PrintToString(yes);
  // The undo writes all six recorded values and not just the profile that the change was about, so
  // it also puts back the speed that the unrecorded command had set.
  EXPECT_EQ(session().Settings(), console_initial_) << "the settings from before the change, speed included";

  // From here on the journal cannot be written. Status 64 and no set line show that the entry is
  // needed before the write may start, and the final check that the session opened for the reading
  // is still ended properly.
  journal.Block();
  session().ClearLines();
  CliRun blocked = Run({"set", "--profile", "realport"});
  EXPECT_EQ(blocked.status, 64) << testing::PrintToString(blocked);
  EXPECT_THAT(blocked.err, AllOf(HasSubstr("nothing was sent: the journal of changes " + journal.StateHome()),
                                 HasSubstr("Not a directory")));
  EXPECT_THAT(LinesStartingWith("set"), testing::IsEmpty());
  ExpectLeftAtLogin();
}

TEST_F(UsbCommandsTest, UsageErrorsOpenNothing) {
  // Passed to RunKt4ctl as they stand, since Run would add the very options whose absence some of
  // the cases test. The password among the arguments belongs to an option that is refused, and the
  // message must not repeat it.
  const std::vector<std::vector<std::string>> cases = {
      {"usb", "show"},                                                 // no user
      {"usb", "show", "--user", "a-user-name-of-17"},                  // longer than the dialog's edit
      {"usb", "show", "--user", "x", "--speed", "14400"},              //
      {"usb", "show", "--user", "x", "--speed", "9600 baud"},          //
      {"usb", "show", "--user", "x", "--format", "7E1"},               //
      {"usb", "set", "--user", "x"},                                   // nothing to set
      {"usb", "set", "--user", "x", "--profile", "telnet"},            //
      {"usb", "set", "--user", "x", "--ethernet-speed", "1000"},       //
      {"usb", "save", "--user", "x"},                                  // no file
      {"usb", "show", "--user", "x", "--password", kConsolePassword},  //
      {"usb", "reboot"},                                               //
      {"usb"},                                                         //
  };
  for (const auto& args : cases) {
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(args);
    EXPECT_THAT(run.err, Not(HasSubstr(kConsolePassword)));
  }
  // Read strictly, and named whole: a leading zero is refused, never read as 10.0.0.1.
  CliRun octal = RunKt4ctl({"usb", "set", "--user", "x", "--dhcp", "off", "--ip", "010.0.0.1 "});
  EXPECT_EQ(octal.status, 64);
  EXPECT_THAT(octal.err, HasSubstr(R"(--ip: not an IPv4 address: "010.0.0.1 ")"));
  CliRun speed = RunKt4ctl({"usb", "show", "--user", "x", "--speed", "1"});
  EXPECT_THAT(speed.err, HasSubstr("300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200"));
  // A password file with nothing but a line end can be read and has an empty first line, so the
  // refusal is about the empty password and not about the file.
  const std::string empty = dir_.Write("empty", "\n");
  CliRun no_password = RunKt4ctl({"usb", "show", "--user", "x", "--password-file", empty});
  EXPECT_EQ(no_password.status, 64);
  EXPECT_THAT(no_password.err, HasSubstr("The user name and password must not be empty"));
  // Covers the whole test: no run above cleared the log, so a single opening by any of them would
  // show here.
  EXPECT_THAT(backend_.Log(kPort), testing::IsEmpty());
}

}  // namespace
}  // namespace kt4::tests
