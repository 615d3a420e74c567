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
    UsbFillDeviceList(link_, view_);
  }

  void ConnectAs(const std::string& user, const std::string& password) {
    link_.strUser = user;
    link_.strPassword = password;
    view_.ClearRecords();
    ConnectThreadProc(link_, view_);
    EXPECT_EQ(view_.end_progress, 1);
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

  ConnectAs("operator", "hasło żółw");
  ASSERT_EQ(link_.nLinkError, 0);
  EXPECT_THAT(view_.messages, ElementsAre("Połączony"));
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kCommand);

  view_.ClearRecords();
  UsbSendCommand(link_, view_, "set ethernet speed=100\n");
  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_EQ(console.session().Settings().speed, sim::EthernetSpeed::k100);

  console.session().InjectFault({sim::ConsoleFaultKind::kError, "set network"});
  UsbSendCommand(link_, view_, "set network dhcp=on\n");
  EXPECT_EQ(link_.nLinkError, 2);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_THAT(view_.messages[0], StartsWith("error"));
  EXPECT_EQ(view_.messages[0].find('\r'), std::string::npos);

  UsbDisconnect(link_, view_);
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);
  EXPECT_EQ(link_.hDevice, 0u);
  EXPECT_EQ(view_.state, Disconnected());

  // Now at the login stage: the probe hears "Login incorrect" and the login follows without "exit".
  console.session().ClearLines();
  ConnectAs("operator", "hasło żółw");
  ASSERT_EQ(link_.nLinkError, 0);
  for (const auto& line : console.session().Lines()) {
    EXPECT_NE(line.text, "exit");
  }

  UsbReboot(link_, view_);
  EXPECT_EQ(link_.nLinkError, 0);
  EXPECT_EQ(console.session().Reboots(), 1u);
}

// Six attempts, and no fixed pause or read timeout among them: every reply ends at a prompt, so the
// whole refusal lasts exactly as long as the console's bytes take on a 9600 bit/s line.
TEST_F(SimulatorFlow, WrongPasswordIsRefusedSixTimes) {
  const clock::Duration byte_time = std::chrono::nanoseconds(10 * 1'000'000'000LL / 9600);
  SimulatedConsole console(backend_, kPort, Options(false), byte_time);
  clock::TimePoint start = clock::Now();

  ConnectAs("operator", "haslo zolw");

  EXPECT_EQ(link_.nLinkError, 1);
  EXPECT_THAT(view_.messages, ElementsAre(Text(res::IDS_BAD_LOGIN)));
  EXPECT_EQ(view_.state, Disconnected());
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);
  EXPECT_EQ(clock::Now() - start, static_cast<long>(console.BytesSent()) * byte_time);
  EXPECT_EQ(backend_.Queued(kPort), 0u) << "every byte the console sent was read";
  std::size_t passwords = 0;
  for (const auto& line : console.session().Lines()) {
    passwords += line.redacted ? 1 : 0;
  }
  EXPECT_EQ(passwords, 6u);
  EXPECT_THAT(view_.log, ::testing::Not(::testing::Contains("haslo zolw")));
}

}  // namespace
}  // namespace kt4::tests
