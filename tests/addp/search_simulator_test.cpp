// Whole searches against the converter simulator, whose protocol code is its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "addp/addp.h"
#include "addp/batch.h"
#include "platform/base/clock.h"
#include "sim/discovery_responder.h"
#include "tests/support/fake_window.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;

class SearchSimulatorTest : public ::testing::Test {
 protected:
  void StartSimulator(std::vector<sim::Converter> converters, bool shared_macs = false) {
    responder_ = kt4::tests::StartSimulator(std::move(converters), shared_macs);
    context_ = AddpInit(kAddpMagic);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    AddpFree(context_);
    clock::UseVirtualTime(false);
  }

  // Takes records on each notification until `want` arrived or nothing more came for a while.
  std::vector<AddpDevice> Search(std::size_t want) {
    FakeWindow window;
    EXPECT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
    std::vector<AddpDevice> taken;
    std::size_t seen = 0;
    while (taken.size() < want && window.WaitForPostsBeyond(seen, 10s)) {
      seen = window.Posts().size();
      AddpDevice device;
      while (AddpGetDevices(context_, &device, 1) == 1) {
        taken.push_back(device);
      }
    }
    AddpStopSearch(context_);
    return taken;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder_;
  AddpContext* context_ = nullptr;
};

TEST_F(SearchSimulatorTest, EveryConverterBecomesARecordInReplyOrder) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(25);
  StartSimulator(converters);
  std::vector<AddpDevice> devices = Search(25);
  ASSERT_EQ(devices.size(), 25u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(devices[i].mac, converters[i].mac.data(), 6), 0);
    EXPECT_EQ(devices[i].ip, converters[i].ip);
    EXPECT_STREQ(devices[i].network_name, converters[i].network_name.c_str());
    EXPECT_STREQ(devices[i].device_name, "Digi Connect ME");
    EXPECT_EQ(devices[i].realport_port, converters[i].realport_port);
  }
}

TEST_F(SearchSimulatorTest, TwoRepliesFromOneConverterAreTwoRecordsAndSpoiltOnesNone) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(4);
  StartSimulator(converters);
  // Faults can be set once the simulator runs and must be in place before the search asks. Four
  // converters then give 2 + 0 + 0 + 1 = 3 records: the first twice, the oversize and the
  // malformed reply none, the fourth once.
  responder_->InjectFault(converters[0].mac, {sim::FaultKind::kDuplicate, std::nullopt, {}});
  responder_->InjectFault(converters[1].mac, {sim::FaultKind::kOversize, std::nullopt, {}});
  responder_->InjectFault(converters[2].mac, {sim::FaultKind::kMalformedField, std::nullopt, {}});
  std::vector<AddpDevice> devices = Search(3);
  ASSERT_EQ(devices.size(), 3u);
  // The last MAC byte is enough to tell the converters apart, and the order shows that the
  // duplicate comes directly after its original.
  EXPECT_EQ(devices[0].mac[5], converters[0].mac[5]);
  EXPECT_EQ(devices[1].mac[5], converters[0].mac[5]);
  EXPECT_EQ(devices[2].mac[5], converters[3].mac[5]);
}

// The window's list: two converters that answer with one MAC are two records, each with its address.
TEST_F(SearchSimulatorTest, TwoConvertersWithOneMacAreTwoRecords) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  sim::Converter clone = converters[0];
  clone.ip = sim::MakeIpv4(10, 10, 9, 9);
  converters.push_back(clone);
  StartSimulator(converters, true);
  std::vector<AddpDevice> devices = Search(3);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(std::memcmp(devices[0].mac, devices[2].mac, 6), 0);
  EXPECT_EQ(devices[0].ip, converters[0].ip);
  EXPECT_EQ(devices[2].ip, clone.ip);
}

// kt4ctl's search of a whole site counts the replies that the kernel dropped: here its receive buffer
// holds a few replies, and the reading thread begins only once every converter has answered. Every reply
// is either heard or counted.
TEST_F(SearchSimulatorTest, ASiteSearchCountsTheRepliesTheKernelDropped) {
  constexpr std::size_t kConverters = 200;
  StartSimulator(sim::GenerateConverters(kConverters));
  clock::UseVirtualTime(true);
  const std::function<void()> after_every_reply = [&] {
    const auto limit = std::chrono::steady_clock::now() + 20s;  // guards the test only
    while (responder_->RepliesSent() < kConverters && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
  };
  addp::SiteSearchOptions options;
  options.receive_buffer_bytes = 4096;
  options.before_reading = &after_every_reply;
  std::size_t heard = 0;
  const addp::SiteSearchSummary summary = addp::SearchSite(
      context_, 1s,
      [&](const addp::HeardReply& reply) {
        ++heard;
        EXPECT_EQ(AddpFormatIpv4(reply.source), "127.0.0.1");
        return true;
      },
      {}, options);
  EXPECT_TRUE(summary.searched);
  EXPECT_GT(summary.dropped, 0u);
  EXPECT_EQ(heard + summary.dropped, kConverters);
}

}  // namespace
}  // namespace kt4::tests
