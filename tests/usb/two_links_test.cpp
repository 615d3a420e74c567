// Two links on two adapters at once, each worked by a thread of its own as kt4ctl works several cables:
// what happens on one link never reaches the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "tests/usb/usb_fixture.h"
#include "usb/console_exchange.h"

namespace kt4::tests {
namespace {

using ::testing::ElementsAre;

constexpr const char* kGood = "/dev/ttyUSB3";
constexpr const char* kBad = "/dev/ttyUSB4";

// One adapter's worker: its link, the adapter it chose, and what its write did.
struct Worker {
  UsbLink link;
  std::string entry;
  std::string path;
  usb::WriteResult result;
  bool connected = false;
};

class TwoLinks : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    backend_.AddAdapter(kGood, kPortDescription);
    backend_.AddAdapter(kBad, kPortDescription);
    // The adapters are listed once, before the workers start: the library's list is the process's.
    ASSERT_THAT(UsbListDevices(link_), ElementsAre("KT4 USB, COM 3", "KT4 USB, COM 4"));
  }

  void Prepare(Worker& worker, const std::string& entry, const std::string& path) {
    worker.link.nDeviceCount = link_.nDeviceCount;
    worker.link.pDeviceList = link_.pDeviceList;
    worker.link.strUser = sim::kConsoleUser;
    worker.link.strPassword = sim::kConsolePassword;
    worker.entry = entry;
    worker.path = path;
  }

  // As kt4ctl's worker: connect, then write.
  static void Run(Worker& worker, const usb::ConfigSelection& selection) {
    worker.connected =
        usb::UsbConnect(worker.link, worker.entry, worker.path).outcome == usb::ConnectOutcome::kConnected;
    if (worker.connected) {
      worker.result = usb::ConsoleExchange(worker.link).WriteConfiguration(selection);
    }
  }
};

TEST_F(TwoLinks, OneConverterFailsMidWriteWhileTheOtherTakesItsWholeConfiguration) {
  sim::ConsoleOptions options;
  SimulatedConsole good(backend_, kGood, options);
  SimulatedConsole bad(backend_, kBad, options);
  // The second converter's cable is pulled while the Ethernet speed goes out.
  bad.session().InjectFault({sim::ConsoleFaultKind::kHangUp, "set ethernet"});
  const usb::ConfigSelection selection{"10.1.2.3", "255.255.255.0", "10.1.2.1", usb::kDhcpOff, 2, 4};

  Worker a;
  Worker b;
  Prepare(a, "KT4 USB, COM 3", kGood);
  Prepare(b, "KT4 USB, COM 4", kBad);
  std::thread first(Run, std::ref(a), std::cref(selection));
  std::thread second(Run, std::ref(b), std::cref(selection));
  first.join();
  second.join();

  using O = usb::SettingOutcome;
  ASSERT_TRUE(a.connected);
  EXPECT_TRUE(a.result.Complete());
  EXPECT_NE(a.link.hDevice, 0u) << "the good link stays open";
  EXPECT_TRUE(backend_.IsOpen(kGood));
  EXPECT_EQ(good.session().Settings().ip, sim::MakeIpv4(10, 1, 2, 3));
  EXPECT_EQ(good.session().Settings().speed, sim::EthernetSpeed::k100);
  EXPECT_EQ(good.session().Settings().profile, sim::SerialProfile::kTcpSockets);

  ASSERT_TRUE(b.connected);
  EXPECT_EQ(b.result.stop, usb::ExchangeStop::kLinkFailure);
  EXPECT_EQ(b.result.settings, (std::array<O, 6>{O::kWritten, O::kWritten, O::kWritten, O::kWritten,
                                                 O::kUnconfirmed, O::kNotSent}));
  EXPECT_EQ(b.link.hDevice, 0u) << "the failed link is closed";
  EXPECT_FALSE(backend_.IsOpen(kBad));
  EXPECT_EQ(bad.session().Settings().ip, sim::MakeIpv4(10, 1, 2, 3)) << "what it took before the cable went";

  // Each console heard its own link's lines: all seven on the first, none after the pulled cable on the
  // second.
  auto set_lines = [](SimulatedConsole& console) {
    std::vector<std::string> lines;
    for (const sim::ReceivedLine& line : console.session().Lines()) {
      if (line.text.starts_with("set ")) {
        lines.push_back(line.text);
      }
    }
    return lines;
  };
  EXPECT_EQ(set_lines(good).size(), 7u);
  ASSERT_EQ(set_lines(bad).size(), 6u);
  EXPECT_EQ(set_lines(bad).back(), "set ethernet speed=100");
}

}  // namespace
}  // namespace kt4::tests
