// The single-converter requests against the converter simulator on virtual time: how many queries a
// restarting converter lets pass, and where a delayed reply falls against the 7.5 s wait, are counted
// exactly whatever the load of the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "addp/addp.h"
#include "platform/base/clock.h"
#include "sim/discovery_responder.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;

constexpr sim::Mac kMac{0x00, 0x40, 0x9d, 0x33, 0x44, 0x55};
constexpr const char* kSimulatorPassword = "dbps";

class SimulatorRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Converter converter;
    converter.mac = kMac;
    converter.password = kSimulatorPassword;
    responder_ = StartSimulator({converter});
    context_ = AddpInit(kAddpMagic);
    ASSERT_NE(context_, nullptr);
    clock::UseVirtualTime(true);
  }
  void TearDown() override {
    AddpFree(context_);
    responder_.reset();
    clock::UseVirtualTime(false);
  }

  // Queries the converter until it answers, as the restart dialog follows a restarting converter.
  // Gives the number of queries sent, at most `limit`.
  int QueriesUntilAnswered(int limit) {
    for (int queries = 1; queries <= limit; ++queries) {
      AddpDevice device;
      if (AddpQueryDevice(context_, kMac.data(), &device) == 0) {
        EXPECT_EQ(std::memcmp(device.mac, kMac.data(), 6), 0);
        return queries;
      }
    }
    return limit + 1;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder_;
  AddpContext* context_ = nullptr;
};

TEST_F(SimulatorRequestTest, ARestartingConverterIsFollowedQueryByQuery) {
  struct Case {
    sim::RebootSilence silence;
    int queries;
    clock::Duration waited;  // from the reboot request to the answered query
  };
  // Each unanswered query waits its whole 7.5 s; the next one goes out at once.
  const Case cases[] = {
      {{0s, 0}, 1, 0s},      {{20s, 0}, 4, 22500ms},  // queries at 0, 7.5 and 15 s fall into the silence
      {{15s, 0}, 3, 15s},                             // the one at 15 s is the first after it
      {{0s, 3}, 4, 22500ms},                          // three requests pass unanswered
      {{300s, 0}, 41, 300s},                          // forty queries of 7.5 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.silence.time.count() << " ns, " << c.silence.requests
                                    << " requests");
    responder_->SetRebootSilence(c.silence);
    responder_->ClearRequests();
    const clock::TimePoint started = clock::Now();
    ASSERT_EQ(AddpReboot(context_, kMac.data(), kSimulatorPassword), 0);
    EXPECT_EQ(QueriesUntilAnswered(50), c.queries);
    EXPECT_EQ(clock::Now() - started, c.waited);
    EXPECT_EQ(responder_->RequestCount(), static_cast<std::size_t>(c.queries) + 1);
  }
}

TEST_F(SimulatorRequestTest, ADelayedReplyCountsOnlyWithinTheWait) {
  struct Case {
    std::chrono::milliseconds delay;
    int result;
    std::chrono::milliseconds waited;
  };
  for (const Case& c : {Case{7300ms, 0, 7400ms}, Case{7700ms, -1, 7500ms}}) {
    SCOPED_TRACE(c.delay.count());
    responder_->SetReplyDelay(c.delay);
    const clock::TimePoint started = clock::Now();
    EXPECT_EQ(AddpSetDhcp(context_, kMac.data(), 1, kSimulatorPassword), c.result);
    // A reply is seen at the end of the slice in which it was sent.
    EXPECT_EQ(clock::Now() - started, c.waited);
    EXPECT_EQ(responder_->FindConverter(kMac)->dhcp, true) << "the converter acted in either case";
  }
}

TEST_F(SimulatorRequestTest, AWrongPasswordGetsTheConvertersAnswerAtOnce) {
  const clock::TimePoint started = clock::Now();
  EXPECT_EQ(AddpReboot(context_, kMac.data(), "wrong"), 1);
  EXPECT_EQ(clock::Now(), started);
  char text[256];
  ASSERT_EQ(AddpGetLastErrorText(context_, text, sizeof text), 0);
  EXPECT_STREQ(text, "Authentication Failure");
  EXPECT_FALSE(responder_->IsSilent(kMac));
}

}  // namespace
}  // namespace kt4::tests
