// A table of consoles as real devices behave (banners with prompt words before and after the login, a
// late prompt, no prompt, lines logged before replies and refusals, garbage, CR-only and LF-only line
// ends, capitals, an echoed password, a logout between the read and the write), each driven through the
// whole connect, read, write and logout, with its output in every chunking from one byte per read up,
// at several timings on virtual time. For every console on every chunking: no credential is typed where
// the console waits at its prompt, every setting's outcome is the one its own reply gave, and the
// password shows in no output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using O = usb::SettingOutcome;
using S = usb::Setting;
using sim::ConsoleFault;
using sim::ConsoleFaultKind;

constexpr const char* kTableUser = "kt4";
constexpr const char* kTablePassword = "Sekret-77";

struct TableConsole {
  const char* name;
  std::function<void(sim::ConsoleOptions&)> options = [](sim::ConsoleOptions&) {};
  std::vector<ConsoleFault> faults = {};
  usb::ConnectOutcome connect = usb::ConnectOutcome::kConnected;
  std::vector<S> missing = {};  // what the read cannot give
  std::array<O, 6> outcomes = {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kWritten};
  usb::ExchangeStop stop = usb::ExchangeStop::kNone;
};

ConsoleFault Fault(ConsoleFaultKind kind, std::string prefix, std::optional<unsigned> replies = 1,
                   clock::Duration delay = {}, std::size_t log_line = 0) {
  ConsoleFault fault;
  fault.kind = kind;
  fault.prefix = std::move(prefix);
  fault.replies = replies;
  fault.delay = delay;
  fault.log_line = log_line;
  return fault;
}

const std::vector<TableConsole>& Consoles() {
  static const std::vector<TableConsole> consoles = {
      {"plain"},
      {"banners with prompt words before and after the login",
       [](sim::ConsoleOptions& o) {
         o.greeting = {"KT4 converter #> ready", "Enter your login: and password: below", "#>"};
         o.login_banner = {"Last login: Mon Jan  5 10:21:07 from console", "Welcome #> to KT4",
                           "password: expires in 3 days", "login: 2 failures since"};
       }},
      {"an echoed password", [](sim::ConsoleOptions& o) { o.echo_password = true; }},
      {"a prompt 1.5 s late after the password",
       {},
       {Fault(ConsoleFaultKind::kSlow, kTablePassword, 1, 1500ms)}},
      {"a late password prompt", {}, {Fault(ConsoleFaultKind::kSlow, kTableUser, 1, 1500ms)}},
      // No password can be typed: that is no refusal of the credentials.
      {"a password prompt 1.5 s late every time",
       {},
       {Fault(ConsoleFaultKind::kSlow, kTableUser, std::nullopt, 1500ms)},
       usb::ConnectOutcome::kNoPrompt},
      // No prompt ever: nothing can be confirmed, so no credential goes out at all.
      {"no prompt at all",
       {},
       {Fault(ConsoleFaultKind::kNoPrompt, "", std::nullopt)},
       usb::ConnectOutcome::kProbeFailed},
      // The profile is the keyword after the reply's first "1": a logged line that names "port 1" comes
      // first, and the profile is not read (never a wrong one).
      {"lines logged before every reply, with prompt words in them",
       {},
       {Fault(ConsoleFaultKind::kLogLine, "", std::nullopt)},
       usb::ConnectOutcome::kConnected,
       {S::kProfile}},
      {"a logged line before a refusal",
       {},
       {Fault(ConsoleFaultKind::kError, "set ethernet", 1, {}, 200)},
       {},
       {},
       {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kRefused, O::kNotSent},
       usb::ExchangeStop::kRefused},
      {"a refusal of the static mode",
       {},
       {Fault(ConsoleFaultKind::kError, "set network static")},
       {},
       {},
       {O::kWritten, O::kWritten, O::kWritten, O::kRefused, O::kNotSent, O::kNotSent},
       usb::ExchangeStop::kRefused},
      {"control bytes in a reply",
       {},
       {Fault(ConsoleFaultKind::kBinary, "show ethernet")},
       {},
       {S::kEthernetSpeed}},
      {"line noise instead of a reply",
       {},
       {Fault(ConsoleFaultKind::kGarbage, "show prof")},
       {},
       {S::kProfile}},
      {"CR-only line ends", [](sim::ConsoleOptions& o) { o.line_end = sim::ConsoleLineEnd::kCr; }},
      // The replies' values end at a carriage return: an LF-only console gives none that can be read.
      {"LF-only line ends",
       [](sim::ConsoleOptions& o) { o.line_end = sim::ConsoleLineEnd::kLf; },
       {},
       {},
       {S::kIp, S::kSubmask, S::kGateway, S::kDhcp, S::kEthernetSpeed, S::kProfile}},
      {"capitals, and a refusal in capitals",
       [](sim::ConsoleOptions& o) { o.capitals = true; },
       {Fault(ConsoleFaultKind::kError, "set ethernet")},
       {},
       {},
       {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kRefused, O::kNotSent},
       usb::ExchangeStop::kRefused},
      {"a confirmation 1.5 s late",
       {},
       {Fault(ConsoleFaultKind::kSlow, "set ethernet", 1, 1500ms)},
       {},
       {},
       {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kUnconfirmed, O::kNotSent},
       usb::ExchangeStop::kUnconfirmed},
      {"logged out between the read and the write",
       {},
       {Fault(ConsoleFaultKind::kLogout, "set")},
       {},
       {},
       {O::kUnconfirmed, O::kNotSent, O::kNotSent, O::kNotSent, O::kNotSent, O::kNotSent},
       usb::ExchangeStop::kLoggedOut},
      {"a wrong password",
       [](sim::ConsoleOptions& o) { o.password = "another"; },
       {},
       usb::ConnectOutcome::kRefused},
  };
  return consoles;
}

struct Chunking {
  const char* name;
  Delivery delivery;
};

// Every gap stays below the quiet time (32 ms on this adapter): a console pauses that long only where it
// waits.
const Chunking kChunkings[] = {
    {"whole", {0, {}, {}}},
    {"one byte at a time at 9600 bit/s", {0, {}, std::chrono::nanoseconds(1'041'667)}},
    {"three bytes 31 ms apart", {3, 31ms, {}}},
    {"seven bytes 10 ms apart", {7, 10ms, {}}},
    {"64 bytes 5 ms apart", {64, 5ms, {}}},
};

class ConsoleTable : public UsbTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ConsoleTable, NoCredentialAtAPromptTheRightOutcomesAndThePasswordNowhere) {
  const TableConsole& c = Consoles()[GetParam()];
  const usb::ConfigSelection selection{"10.1.2.3", "255.255.255.0", "10.1.2.1", usb::kDhcpOff, 2, 3};
  for (const Chunking& chunking : kChunkings) {
    SCOPED_TRACE(std::string(c.name) + ", " + chunking.name);
    backend_.AddAdapter(kPort, kPortDescription);
    sim::ConsoleOptions options;
    options.user = kTableUser;
    options.password = kTablePassword;
    options.reboot_silence = clock::Duration::zero();
    // DHCP on, so that the write's "Off" changes every setting.
    options.settings.static_ip = false;
    options.settings.dhcp = true;
    if (c.options) {
      c.options(options);
    }
    SimulatedConsole console(backend_, kPort, options, chunking.delivery);
    for (const ConsoleFault& fault : c.faults) {
      console.session().InjectFault(fault);
    }
    const sim::ConsoleSettings before = console.session().Settings();
    log_.clear();
    ASSERT_EQ(UsbListDevices(link_).size(), 1u);
    link_.strUser = kTableUser;
    link_.strPassword = kTablePassword;

    const usb::ConnectResult connect = usb::UsbConnect(link_, kPortEntry, {}, Hooks());
    EXPECT_EQ(connect.outcome, c.connect);
    usb::WriteResult write;
    if (connect.outcome == usb::ConnectOutcome::kConnected) {
      const usb::ConfigRead read = Exchange().ReadConfiguration();
      EXPECT_EQ(read.stop, usb::ExchangeStop::kNone);
      EXPECT_EQ(read.Missing(), c.missing);
      if (read.Read(S::kIp)) {
        EXPECT_EQ(read.values.ip, "10.10.0.10");
      }
      if (read.Read(S::kProfile)) {
        EXPECT_EQ(read.values.profile, 4);
      }
      write = Exchange().WriteConfiguration(selection);
      EXPECT_EQ(write.settings, c.outcomes);
      EXPECT_EQ(write.stop, c.stop);
      // What the converter holds agrees: a setting written is there, one refused or not sent is not.
      const sim::ConsoleSettings after = console.session().Settings();
      auto check = [&](S setting, bool changed_now, bool changed_before) {
        const O outcome = write.Of(setting);
        if (outcome == O::kWritten) {
          EXPECT_TRUE(changed_now) << static_cast<int>(setting);
        } else if (outcome == O::kRefused || outcome == O::kNotSent) {
          EXPECT_EQ(changed_now, changed_before) << static_cast<int>(setting);
        }
      };
      struct Address {
        S setting;
        sim::Ipv4 sim::ConsoleSettings::*field;
        sim::Ipv4 written;
      };
      for (const Address& a :
           {Address{S::kIp, &sim::ConsoleSettings::ip, sim::MakeIpv4(10, 1, 2, 3)},
            Address{S::kSubmask, &sim::ConsoleSettings::submask, sim::MakeIpv4(255, 255, 255, 0)},
            Address{S::kGateway, &sim::ConsoleSettings::gateway, sim::MakeIpv4(10, 1, 2, 1)}}) {
        check(a.setting, after.*a.field == a.written, before.*a.field == a.written);
      }
      check(S::kDhcp, after.static_ip && !after.dhcp, before.static_ip && !before.dhcp);
      check(S::kEthernetSpeed, after.speed == sim::EthernetSpeed::k100,
            before.speed == sim::EthernetSpeed::k100);
      check(S::kProfile, after.profile == sim::SerialProfile::kRealPort,
            before.profile == sim::SerialProfile::kRealPort);
      Exchange().Logout();
    }
    UsbCloseLink(link_);

    // The credentials went only where the console asked for them.
    for (const sim::ReceivedLine& line : console.session().Lines()) {
      if (line.redacted) {
        EXPECT_EQ(line.stage, sim::ConsoleStage::kPassword) << "the password typed elsewhere";
      }
      if (line.text == kTableUser) {
        EXPECT_EQ(line.stage, sim::ConsoleStage::kLogin) << "the user name typed at the prompt";
      }
    }
    // And the password shows nowhere.
    EXPECT_THAT(ReceivedLog(), Not(HasSubstr(kTablePassword)));
    for (const std::string& text : LogTexts()) {
      EXPECT_THAT(text, Not(HasSubstr(kTablePassword)));
    }
    EXPECT_THAT(write.refusal, Not(HasSubstr(kTablePassword)));
  }
}

INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleTable, ::testing::Range<std::size_t>(0, Consoles().size()),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : std::string(Consoles()[info.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) {
                               name += ch;
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace kt4::tests
