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
    UsbFillDeviceList(view_);
  }

  void ConnectAs(const std::string& user, const std::string& password) {
    g_strUser = user;
    g_strPassword = password;
    view_.ClearRecords();
    ConnectThreadProc(view_);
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
  ASSERT_EQ(g_nLinkError, 0);
  EXPECT_THAT(view_.messages, ElementsAre("Połączony"));
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kCommand);

  view_.ClearRecords();
  UsbSendCommand(view_, "set ethernet speed=100\n");
  EXPECT_EQ(g_nLinkError, 0);
  EXPECT_EQ(console.session().Settings().speed, sim::EthernetSpeed::k100);

  console.session().InjectFault({sim::ConsoleFaultKind::kError, "set network"});
  UsbSendCommand(view_, "set network dhcp=on\n");
  EXPECT_EQ(g_nLinkError, 2);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_THAT(view_.messages[0], StartsWith("error"));
  EXPECT_EQ(view_.messages[0].find('\r'), std::string::npos);

  UsbDisconnect(view_);
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);
  EXPECT_EQ(g_hDevice, 0u);
  EXPECT_EQ(view_.state, Disconnected());

  // Now at the login stage: the probe hears "Login incorrect" and the login follows without "exit".
  console.session().ClearLines();
  ConnectAs("operator", "hasło żółw");
  ASSERT_EQ(g_nLinkError, 0);
  for (const auto& line : console.session().Lines()) {
    EXPECT_NE(line.text, "exit");
  }

  UsbReboot(view_);
  EXPECT_EQ(g_nLinkError, 0);
  EXPECT_EQ(console.session().Reboots(), 1u);
}

TEST_F(SimulatorFlow, WrongPasswordIsRefusedSixTimes) {
  SimulatedConsole console(backend_, kPort, Options(false));
  clock::TimePoint start = clock::Now();

  ConnectAs("operator", "haslo zolw");

  EXPECT_EQ(g_nLinkError, 1);
  EXPECT_THAT(view_.messages, ElementsAre(Text(res::IDS_BAD_LOGIN)));
  EXPECT_EQ(view_.state, Disconnected());
  EXPECT_EQ(console.session().Stage(), sim::ConsoleStage::kLogin);
  // One probe, then six attempts of a pause and two reads.
  EXPECT_EQ(MillisecondsSince(start), 1000 + 6 * 2100);
  std::size_t passwords = 0;
  for (const auto& line : console.session().Lines()) {
    passwords += line.redacted ? 1 : 0;
  }
  EXPECT_EQ(passwords, 6u);
  EXPECT_THAT(view_.log, ::testing::Not(::testing::Contains("haslo zolw")));
}

}  // namespace
}  // namespace kt4::tests
