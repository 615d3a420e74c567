// Whole flows against the simulator's console, whose code shares nothing with the link's: a line the
// link gets wrong shows up as a failed exchange here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SimulatorFlow : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    backend_.AddAdapter(kPort, kPortDescription);
    UsbListDevices(link_);
  }

  usb::ConnectOutcome ConnectAs(const std::string& user, const std::string& password) {
    link_.strUser = user;
    link_.strPassword = password;
    log_.clear();
    return usb::UsbConnect(link_, kPortEntry, {}, Hooks()).outcome;
  }

  static sim::ConsoleOptions Options(bool logged_in) {
    sim::ConsoleOptions options;
    options.user = "operator";
    options.password = "hasło żółw";
    options.logged_in = logged_in;
    return options;
  }
};

TEST_F(SimulatorFlow, ConnectsSetsRefusesDisconnectsAndReboots) {
  SimulatedConsole console(backend_, kPort, Options(true));

  ASSERT_EQ(ConnectAs("operator", "hasło żółw"), usb::ConnectOutcome::kConnected);
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kCommand);

  usb::ConfigSelection selection;
  selection.dhcp = usb::kDhcpOn;
  selection.ethernet_speed = 2;
  selection.profile = 4;
  usb::WriteResult written = Exchange().WriteConfiguration(selection);
  EXPECT_TRUE(written.Complete());
  EXPECT_EQ(console.session().Settings().speed, sim::EthernetSpeed::k100);

  console.session().InjectFault({sim::ConsoleFaultKind::kError, "set ethernet"});
  selection.ethernet_speed = 1;
  written = Exchange().WriteConfiguration(selection);
  EXPECT_EQ(written.stop, usb::ExchangeStop::kRefused);
  EXPECT_THAT(written.refusal, StartsWith("error: setting refused"));
  EXPECT_EQ(written.refusal.find('\r'), std::string::npos);
  EXPECT_EQ(written.Of(usb::Setting::kEthernetSpeed), usb::SettingOutcome::kRefused);
  EXPECT_EQ(written.Of(usb::Setting::kDhcp), usb::SettingOutcome::kWritten);

  EXPECT_EQ(Exchange().Logout().outcome, usb::LogoutOutcome::kLoggedOut);
  UsbCloseLink(link_);
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);

  // Now at the login stage: the probe finds the login prompt and the login follows without "exit".
  console.session().ClearLines();
  ASSERT_EQ(ConnectAs("operator", "hasło żółw"), usb::ConnectOutcome::kConnected);
  for (const auto& line : console.session().Lines()) {
    EXPECT_NE(line.text, "exit");
  }

  EXPECT_EQ(Exchange().Restart().outcome, usb::RestartOutcome::kRestarting);
  EXPECT_EQ(console.session().Reboots(), 1u);
}

// Six attempts, and no fixed pause or read timeout among them: every reply ends at a confirmed prompt, so
// the whole refusal lasts as long as the console's bytes take on a 9600 bit/s line, and the quiet time
// after each prompt.
TEST_F(SimulatorFlow, WrongPasswordIsRefusedSixTimes) {
  const clock::Duration byte_time = std::chrono::nanoseconds(10 * 1'000'000'000LL / 9600);
  SimulatedConsole console(backend_, kPort, Options(false), byte_time);
  clock::TimePoint start = clock::Now();

  EXPECT_EQ(ConnectAs("operator", "haslo zolw"), usb::ConnectOutcome::kRefused);

  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);
  const std::uint64_t lines = console.session().LinesTaken();
  EXPECT_EQ(lines, 1u + 2 * 6) << "the probe and six attempts";
  EXPECT_EQ(clock::Now() - start, static_cast<long>(console.BytesSent()) * byte_time +
                                      static_cast<long>(lines) * std::chrono::milliseconds(32));
  EXPECT_EQ(backend_.Queued(kPort), 0u) << "every byte the console sent was read";
  std::size_t passwords = 0;
  for (const auto& line : console.session().Lines()) {
    passwords += line.redacted ? 1 : 0;
  }
  EXPECT_EQ(passwords, 6u);
  EXPECT_THAT(ReceivedLog(), ::testing::Not(::testing::HasSubstr("haslo zolw")));
}

}  // namespace
}  // namespace kt4::tests
