// Many requests at once against the converter simulator on loopback. The waits run on virtual time, so
// "a hundred silent converters cost one wait" is counted exactly whatever the load of the machine.
#include "addp/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "sim/discovery_responder.h"
#include "tests/addp/client_fixture.h"
#include "tests/addp/loopback_peer.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using addp::BatchOperation;
using addp::BatchOptions;
using addp::BatchRequest;
using addp::BatchResult;
using addp::BatchSummary;
using addp::RequestBatch;

constexpr const char* kPassword = "haslo";

class BatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    AddpFree(context_);
    responder_.reset();
    clock::UseVirtualTime(false);
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
  }

  // `count` generated converters with the test's password, the last `silent` of them switched off.
  std::vector<sim::Converter> Start(std::size_t count, std::size_t silent = 0) {
    std::vector<sim::Converter> converters = sim::GenerateConverters(count);
    for (std::size_t i = 0; i < count; ++i) {
      converters[i].password = kPassword;
      converters[i].switched_off = i >= count - silent;
    }
    responder_ = StartSimulator(converters);
    context_ = AddpInit(kAddpMagic);
    EXPECT_NE(context_, nullptr);
    clock::UseVirtualTime(true);
    return converters;
  }

  // Two generated converters with the test's password, and a third with the first one's MAC (a cloned
  // module) but an address of its own, answering from 127.0.0.2 as another device does: only in a
  // network of the test's own (EnterPrivateNetwork first).
  std::vector<sim::Converter> StartWithTwin() {
    std::vector<sim::Converter> converters = sim::GenerateConverters(2);
    for (sim::Converter& converter : converters) {
      converter.password = kPassword;
    }
    sim::Converter twin = converters[0];
    twin.ip = sim::MakeIpv4(10, 10, 9, 9);
    twin.reply_from = sim::MakeIpv4(127, 0, 0, 2);
    converters.push_back(twin);
    responder_ = StartSimulator(converters, true);
    context_ = AddpInit(kAddpMagic);
    clock::UseVirtualTime(true);
    return converters;
  }

  static BatchRequest Request(BatchOperation operation, const sim::Converter& converter) {
    BatchRequest request{operation, converter.mac};
    if (operation == BatchOperation::kSetNetwork) {
      request.ip = sim::MakeIpv4(192, 168, 50, 10);
      request.netmask = sim::MakeIpv4(255, 255, 255, 0);
      request.gateway = sim::MakeIpv4(192, 168, 50, 1);
    }
    return request;
  }

  // Runs one request of `operation` for each converter; gives the results by tag (the converter's
  // index) and the summary, and how long the run took on the virtual clock.
  struct Outcome {
    std::map<std::size_t, BatchResult> results;
    BatchSummary summary;
    clock::Duration waited{};
  };
  Outcome RunAll(BatchOperation operation, const std::vector<sim::Converter>& converters,
                 BatchOptions options = {}, const char* password = kPassword) {
    RequestBatch batch(context_, password, options);
    for (std::size_t i = 0; i < converters.size(); ++i) {
      EXPECT_TRUE(batch.Submit(i, Request(operation, converters[i])));
    }
    Outcome outcome;
    const clock::TimePoint started = clock::Now();
    outcome.summary = batch.Run([&](const BatchResult& result) {
      EXPECT_TRUE(outcome.results.emplace(result.tag, result).second) << "one result per request";
    });
    outcome.waited = clock::Now() - started;
    return outcome;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder_;
  AddpContext* context_ = nullptr;
};

// Every operation, many converters with some switched off: one wait for all the silent ones together,
// one datagram per converter, and each answering converter done as its single request would be.
TEST_F(BatchTest, SilentConvertersCostOneWaitTogether) {
  struct Case {
    BatchOperation operation;
    std::size_t count;
    std::size_t silent;
  };
  const Case cases[] = {
      {BatchOperation::kSetDhcp, 1000, 100}, {BatchOperation::kSetNetwork, 300, 0},
      {BatchOperation::kReboot, 40, 40},     {BatchOperation::kQuery, 257, 250},
      {BatchOperation::kQuery, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.operation) << ": " << c.count << " converters, "
                                    << c.silent << " silent");
    const std::vector<sim::Converter> converters = Start(c.count, c.silent);
    const Outcome outcome = RunAll(c.operation, converters);
    ASSERT_EQ(outcome.results.size(), c.count);
    EXPECT_EQ(outcome.waited, c.silent > 0 ? clock::Duration(7500ms) : clock::Duration::zero());
    EXPECT_EQ(responder_->RequestCount(), c.count) << "one datagram per converter";
    for (std::size_t i = 0; i < c.count; ++i) {
      const BatchResult& result = outcome.results.at(i);
      const bool silent = i >= c.count - c.silent;
      EXPECT_EQ(result.result, silent ? -1 : 0) << i;
      EXPECT_EQ(result.sends, 1u);
      EXPECT_FALSE(result.replies_lost);
      EXPECT_EQ(result.request.mac, converters[i].mac);
      const sim::Converter now = *responder_->FindConverter(converters[i].mac);
      switch (c.operation) {
        case BatchOperation::kSetDhcp:
          EXPECT_EQ(now.dhcp, !silent);
          break;
        case BatchOperation::kSetNetwork:
          EXPECT_EQ(sim::FormatIpv4(now.ip), "192.168.50.10");
          break;
        case BatchOperation::kQuery:
          if (!silent) {
            EXPECT_EQ(std::memcmp(result.device.mac, converters[i].mac.data(), 6), 0);
            EXPECT_EQ(result.device.ip, converters[i].ip);
            EXPECT_STREQ(result.device.network_name, converters[i].network_name.c_str());
            EXPECT_EQ(AddpFormatIpv4(result.device.local_address), "127.0.0.1");
          }
          break;
        case BatchOperation::kReboot:
          break;
      }
    }
    EXPECT_FALSE(outcome.summary.stopped);
    EXPECT_EQ(outcome.summary.finished, c.count);
    EXPECT_EQ(outcome.summary.dropped, 0u);
    AddpFree(context_);
    context_ = nullptr;
  }
}

// The window bounds the requests in flight: silent converters beyond it wait for a slot.
TEST_F(BatchTest, TheWindowBoundsTheRequestsInFlight) {
  struct Case {
    std::size_t window;
    std::size_t silent;
    clock::Duration waited;
  };
  const Case cases[] = {
      {4, 10, 3 * 7500ms}, {4, 4, 7500ms}, {1, 3, 3 * 7500ms}, {256, 256, 7500ms}, {256, 257, 2 * 7500ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << ", " << c.silent << " silent");
    const std::vector<sim::Converter> converters = Start(c.silent + 5, c.silent);
    BatchOptions options;
    options.window = c.window;
    const Outcome outcome = RunAll(BatchOperation::kSetDhcp, converters, options);
    EXPECT_EQ(outcome.waited, c.waited);
    std::size_t silent = 0;
    for (const auto& [tag, result] : outcome.results) {
      silent += result.result == -1 ? 1 : 0;
    }
    EXPECT_EQ(silent, c.silent);
    AddpFree(context_);
    context_ = nullptr;
  }
}

// Each converter spoils its reply its own way, all in one run: only a reply of the right type, with the
// right MAC, whole, is taken; everything else is dropped and the request waits out its time.
TEST_F(BatchTest, OnlyTheReplyOfTheRightTypeAndMacEndsARequest) {
  struct Case {
    sim::FaultKind fault;
    int result;
  };
  const Case cases[] = {
      {sim::FaultKind::kWrongType, -1},
      {sim::FaultKind::kForeignMac, -1},
      {sim::FaultKind::kMalformedField, -1},
      {sim::FaultKind::kTruncated,
       0},  // cut inside its message: MAC and flag whole, as a single request takes it
      {sim::FaultKind::kOversize, -1},
      {sim::FaultKind::kDrop, -1},
      {sim::FaultKind::kDuplicate, 0},
      {sim::FaultKind::kFlagWithoutCode, 1},
      {sim::FaultKind::kCutBeforeResult, addp::kReplyCutShort},  // proves nothing: never a success
      {sim::FaultKind::kDelay, -1},                              // 8 s: after its request ended
  };
  std::vector<sim::Converter> converters = Start(std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(responder_->InjectFault(converters[i].mac, {cases[i].fault, std::nullopt, 8s}));
  }
  const Outcome outcome = RunAll(BatchOperation::kSetDhcp, converters);
  EXPECT_EQ(outcome.waited, 7500ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome.results.at(i).result, cases[i].result);
  }
  EXPECT_EQ(outcome.results.at(std::size(cases)).result, 0) << "the converter without a fault";
  EXPECT_EQ(outcome.results.at(7).error_code, 0);
}

// Two converters that answer with one MAC (a cloned module) are told apart by the addresses their
// discovery replies report, and a configuration's replies by the addresses they come from: a request
// that looks for them ends with kTwoConverters as soon as the second answer comes (an answer alone waits
// kTwinWait for it), while a reply that comes twice is still one converter, and a request that does not
// look takes the first answer, the second converter's being told as a late one.
TEST_F(BatchTest, TwoConvertersWithOneMacAreToldApartByTheirAddresses) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<sim::Converter> converters = StartWithTwin();
  const sim::Converter& twin = converters[2];
  ASSERT_TRUE(responder_->InjectFault(converters[1].mac, {sim::FaultKind::kDuplicate, std::nullopt, {}}));
  struct Case {
    BatchOperation operation;
    std::size_t converter;
    bool check_twins;
    int result;
    std::array<std::uint32_t, 2> twins;
    bool request_sent;
    bool late;  // the second converter's answer comes as a late one
  };
  const std::uint32_t first_ip = converters[0].ip;
  const Case cases[] = {
      {BatchOperation::kQuery, 0, true, addp::kTwoConverters, {first_ip, twin.ip}, false, false},
      {BatchOperation::kSetDhcp,
       0,
       true,
       addp::kTwoConverters,
       {sim::MakeIpv4(127, 0, 0, 1), twin.reply_from},
       true,
       false},
      {BatchOperation::kQuery, 1, true, 0, {}, false, false},    // its reply twice: one converter
      {BatchOperation::kSetDhcp, 1, true, 0, {}, false, false},  // as above
      {BatchOperation::kQuery, 0, false, 0, {first_ip, twin.ip}, false, true},  // not looked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.operation) << " " << c.converter << " "
                                    << c.check_twins);
    RequestBatch batch(context_, kPassword);
    BatchRequest request = Request(c.operation, converters[c.converter]);
    request.check_twins = c.check_twins;
    ASSERT_TRUE(batch.Submit(0, request));
    std::vector<BatchResult> results;
    const clock::TimePoint started = clock::Now();
    const BatchSummary summary = batch.Run([&](const BatchResult& result) { results.push_back(result); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, c.result);
    // The second answer ends the wait at once; without one the first waits its kTwinWait.
    const bool waits = c.check_twins && c.result != addp::kTwoConverters;
    EXPECT_EQ(clock::Now() - started, waits ? addp::kTwinWait : clock::Duration::zero());
    if (c.result == addp::kTwoConverters) {
      EXPECT_EQ(results[0].twins, c.twins);
      EXPECT_EQ(results[0].request_sent, c.request_sent);
    }
    ASSERT_EQ(summary.late_twins.size(), c.late ? 1u : 0u);
    if (c.late) {
      EXPECT_EQ(summary.late_twins[0].request.mac, request.mac);
      EXPECT_EQ(summary.late_twins[0].twins, c.twins);
    }
  }
  EXPECT_TRUE(responder_->Converters()[2].dhcp) << "the request reached both, as it said";
}

// Which converter of those that answer with one MAC a reply comes from: the address its discovery reply
// reports, else the address it came from.
TEST(SameConverter, TheReportedAddressElseTheSender) {
  auto reply = [](std::optional<std::uint32_t> ip, std::uint32_t source, bool discovery = true) {
    addp::HeardReply heard;
    if (ip) {
      heard.device.fields = kAddpFieldIp;
      heard.device.ip = *ip;
    }
    heard.source = source;
    heard.discovery = discovery;
    return heard;
  };
  const std::uint32_t a = sim::MakeIpv4(10, 0, 0, 1);
  const std::uint32_t b = sim::MakeIpv4(10, 0, 0, 2);
  struct Case {
    addp::HeardReply first, second;
    bool same;
  };
  const Case cases[] = {
      {reply(a, a), reply(a, a), true},                         // a repeated reply
      {reply(a, a), reply(a, b), true},                         // one address reported, whoever passed it on
      {reply(a, a), reply(b, a), false},                        // two addresses reported
      {reply(std::nullopt, a), reply(std::nullopt, a), true},   // no address reported: the sender's
      {reply(std::nullopt, a), reply(std::nullopt, b), false},  // two senders
      {reply(std::nullopt, a), reply(a, b), true},              // the one reports the other's address
      {reply(a, a, false), reply(a, b, false), false},          // a configuration's reply: its sender alone
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(addp::SameConverter(cases[i].first, cases[i].second), cases[i].same);
    EXPECT_EQ(addp::SameConverter(cases[i].second, cases[i].first), cases[i].same);
  }
}

// A second converter with the MAC that answers after kTwinWait, while the run goes on for others: the
// request's result stands, and the later answer is told with both addresses.
TEST_F(BatchTest, ASecondConverterThatAnswersLateIsToldAllTheSame) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<sim::Converter> converters = StartWithTwin();
  const sim::Converter& twin = converters[2];
  ASSERT_TRUE(responder_->SetSwitchedOff(converters[1].mac, true));  // its request keeps the run going
  // The first converter with the MAC answers 1 s late: the twin's answer is the one taken.
  ASSERT_TRUE(responder_->InjectFault(converters[0].mac, {sim::FaultKind::kDelay, std::nullopt, 1s}));
  struct Case {
    BatchOperation operation;
    std::array<std::uint32_t, 2> twins;
    bool answered_request;
  };
  const Case cases[] = {
      {BatchOperation::kQuery, {twin.ip, converters[0].ip}, false},
      {BatchOperation::kSetDhcp, {twin.reply_from, sim::MakeIpv4(127, 0, 0, 1)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    RequestBatch batch(context_, kPassword);
    BatchRequest request = Request(c.operation, converters[0]);
    request.check_twins = true;
    ASSERT_TRUE(batch.Submit(7, request));
    ASSERT_TRUE(batch.Submit(1, Request(c.operation, converters[1])));
    std::map<std::size_t, int> results;
    const BatchSummary summary =
        batch.Run([&](const BatchResult& result) { results[result.tag] = result.result; });
    EXPECT_EQ(results, (std::map<std::size_t, int>{{1, -1}, {7, 0}}));
    ASSERT_EQ(summary.late_twins.size(), 1u);
    EXPECT_EQ(summary.late_twins[0].tag, 7u);
    EXPECT_EQ(summary.late_twins[0].request.mac, converters[0].mac);
    EXPECT_EQ(summary.late_twins[0].twins, c.twins);
    EXPECT_EQ(summary.late_twins[0].answered_request, c.answered_request);
  }
}

// A reboot that asks for its converter first: two converters with its MAC are heard before it goes, and
// neither is restarted; one converter is restarted after that query and its kTwinWait.
TEST_F(BatchTest, ARebootThatAsksFirstReachesNoSecondConverter) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<sim::Converter> converters = StartWithTwin();
  struct Case {
    std::size_t converter;
    int result;
    clock::Duration waited;
    std::vector<int> sent;  // the types of the requests for it, in order
  };
  const Case cases[] = {
      {0, addp::kTwoConverters, clock::Duration::zero(), {1}},
      {1, 0, addp::kTwinWait, {1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.converter);
    responder_->ClearRequests();
    RequestBatch batch(context_, kPassword);
    BatchRequest request = Request(BatchOperation::kReboot, converters[c.converter]);
    request.check_twins = true;
    request.query_first = true;
    ASSERT_TRUE(batch.Submit(0, request));
    std::vector<BatchResult> results;
    const clock::TimePoint started = clock::Now();
    batch.Run([&](const BatchResult& result) { results.push_back(result); });
    EXPECT_EQ(clock::Now() - started, c.waited);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, c.result);
    EXPECT_FALSE(results[0].request_sent && c.result == addp::kTwoConverters);
    EXPECT_EQ(results[0].sends, c.sent.size());
    clock::Settle();
    std::vector<int> sent;
    for (const sim::ReceivedRequest& received : responder_->Requests()) {
      sent.push_back(received.type);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(BatchTest, AWrongPasswordIsTheConvertersRefusalWithItsMessage) {
  const std::vector<sim::Converter> converters = Start(3);
  responder_->SetRebootSilence({std::chrono::hours(1), 0});  // a reboot that went through would show
  const Outcome outcome = RunAll(BatchOperation::kReboot, converters, {}, "zle");
  ASSERT_EQ(outcome.results.size(), 3u);
  for (const auto& [tag, result] : outcome.results) {
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(result.error_code, 1);
    EXPECT_EQ(result.message, "Authentication Failure");
  }
  EXPECT_EQ(outcome.waited, clock::Duration::zero());
  for (const sim::Converter& converter : converters) {
    EXPECT_FALSE(responder_->IsSilent(converter.mac)) << "not restarted";
  }
}

// With several local addresses a request first asks every interface for its converter, all converters
// at once, and then goes out on the interface that answered; a converter that answers no interface
// gets no request, after one wait for all of them.
TEST_F(BatchTest, WithTwoInterfacesEachRequestGoesWhereItsConverterAnswered) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  PinDiscoveryToLoopback();
  GroupSocket group;
  UseDiscoveryPort(group.port());
  ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1,127.0.0.2", 1);
  const Bytes second = {0x00, 0x40, 0x9d, 0x00, 0x00, 0x02};
  const Bytes silent = {0x00, 0x40, 0x9d, 0x00, 0x00, 0x03};
  // kConverterMac answers on 127.0.0.1, `second` on 127.0.0.2, `silent` never.
  LoopbackPeer peer(group, [&](const LoopbackPeer::Datagram& request) {
    const std::string from = AddressText(request.from);
    const Bytes target = request.bytes[5] == 3 ? Bytes(request.bytes.begin() + 20, request.bytes.begin() + 26)
                                               : Bytes(request.bytes.begin() + 8, request.bytes.begin() + 14);
    const bool here =
        (target == kConverterMac && from == "127.0.0.1") || (target == second && from == "127.0.0.2");
    if (!here) {
      return std::vector<LoopbackPeer::Answer>{};
    }
    if (IsType(request.bytes, 1)) {
      return std::vector<LoopbackPeer::Answer>{{DiscoveryReply(target, "kt4")}};
    }
    return std::vector<LoopbackPeer::Answer>{{Message(4, {MacField(target), Field(10, {0})})}};
  });
  context_ = AddpInit(kAddpMagic);
  clock::UseVirtualTime(true);
  RequestBatch batch(context_, kPassword);
  const Bytes macs[] = {kConverterMac, second, silent};
  for (std::size_t i = 0; i < 3; ++i) {
    BatchRequest request{BatchOperation::kSetNetwork, {}};
    std::copy(macs[i].begin(), macs[i].end(), request.mac.begin());
    ASSERT_TRUE(batch.Submit(i, request));
  }
  std::map<std::size_t, int> results;
  const clock::TimePoint started = clock::Now();
  batch.Run([&](const BatchResult& result) { results[result.tag] = result.result; });
  EXPECT_EQ(clock::Now() - started, 7500ms) << "the silent converter's interface query";
  EXPECT_EQ(results, (std::map<std::size_t, int>{{0, 0}, {1, 0}, {2, -1}}));

  clock::Settle();
  std::multiset<std::pair<std::string, std::string>> sent;  // (type and target, interface)
  for (const LoopbackPeer::Datagram& datagram : peer.Received()) {
    const bool discovery = IsType(datagram.bytes, 1);
    const Bytes target = discovery ? TargetOfDiscovery(datagram.bytes)
                                   : Bytes(datagram.bytes.begin() + 20, datagram.bytes.begin() + 26);
    const std::string who = target == kConverterMac ? "first" : target == second ? "second" : "silent";
    sent.insert({(discovery ? "query " : "static ") + who, AddressText(datagram.from)});
  }
  const std::multiset<std::pair<std::string, std::string>> expected = {
      {"query first", "127.0.0.1"},  {"query first", "127.0.0.2"},  {"static first", "127.0.0.1"},
      {"query second", "127.0.0.1"}, {"query second", "127.0.0.2"}, {"static second", "127.0.0.2"},
      {"query silent", "127.0.0.1"}, {"query silent", "127.0.0.2"},
  };
  EXPECT_EQ(sent, expected);
}

// A socket carries only as many requests as its receive buffer surely holds the replies of; more go on
// further sockets. With a buffer a stock kernel would grant for far fewer replies, a burst of a few
// hundred still loses none, and nothing is sent twice.
TEST_F(BatchTest, ASmallReceiveBufferSpreadsTheRequestsOverSockets) {
  const std::vector<sim::Converter> converters = Start(300);
  BatchOptions options;
  options.receive_buffer_bytes = 16 * 1024;  // granted as 32 KB: eight replies' worth per socket
  const Outcome outcome = RunAll(BatchOperation::kSetDhcp, converters, options);
  for (const auto& [tag, result] : outcome.results) {
    EXPECT_EQ(result.result, 0) << tag;
  }
  EXPECT_EQ(outcome.results.size(), converters.size());
  EXPECT_EQ(outcome.summary.dropped, 0u);
  EXPECT_EQ(outcome.summary.repeated, 0u);
  // The first burst of 32 requests needs four sockets already; never more than eight.
  EXPECT_GE(outcome.summary.most_sockets, 4u);
  EXPECT_LE(outcome.summary.most_sockets, 8u);
  EXPECT_EQ(responder_->RequestCount(), converters.size());
  EXPECT_EQ(outcome.waited, clock::Duration::zero());
}

// When replies are lost all the same (here memory has room for only 64 of them, sockets are made to carry
// far more, and the simulator holds its replies back so that they come all at once), the requests waiting
// on the socket go out again and end as their converters answer: a lost reply is neither a success nor a
// silence. A reboot is never sent twice: one whose reply was lost ends without reply, and says that
// replies were lost.
TEST_F(BatchTest, RepliesThatTheKernelDroppedAreAskedForAgain) {
  struct Case {
    BatchOperation operation;
    bool repeated;
  };
  for (const Case& c : {Case{BatchOperation::kSetDhcp, true}, Case{BatchOperation::kQuery, true},
                        Case{BatchOperation::kReboot, false}}) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    const std::vector<sim::Converter> converters = Start(300);
    responder_->SetReplyDelay(100ms);
    BatchOptions options;
    options.queue_capacity = 64;
    options.requests_per_socket = 256;
    const Outcome outcome = RunAll(c.operation, converters, options);
    ASSERT_EQ(outcome.results.size(), converters.size());
    EXPECT_GT(outcome.summary.dropped, 0u);
    std::size_t done = 0;
    std::size_t sends = 0;
    for (const auto& [tag, result] : outcome.results) {
      sends += result.sends;
      if (result.result == 0) {
        ++done;
        EXPECT_FALSE(result.replies_lost);
      } else {
        EXPECT_FALSE(c.repeated) << tag << " was asked again and should have answered";
        EXPECT_EQ(result.result, -1);
        EXPECT_TRUE(result.replies_lost) << tag;
        EXPECT_EQ(result.sends, 1u);
      }
      EXPECT_LE(result.sends, 9u) << "at most eight repeats";
    }
    clock::Settle();
    EXPECT_EQ(responder_->RequestCount(), sends);
    if (c.repeated) {
      EXPECT_EQ(done, converters.size());
      EXPECT_GT(outcome.summary.repeated, 0u);
    } else {
      EXPECT_GT(done, 0u);
      EXPECT_LT(done, converters.size());
      EXPECT_EQ(outcome.summary.repeated, 0u);
      EXPECT_EQ(sends, converters.size()) << "every reboot went out once";
    }
    AddpFree(context_);
    context_ = nullptr;
  }
}

// The same when the kernel drops them: the socket's receive buffer holds a few replies, and the reading
// thread begins only once every converter has answered (the 32 requests leave in one burst). Every lost
// reply is counted; a reboot whose reply was lost says so, and a configuration is asked for again until
// its converter's answer is heard.
TEST_F(BatchTest, RepliesThatTheKernelDroppedAreCountedAndAskedForAgain) {
  constexpr std::size_t kConverters = 32;
  for (const BatchOperation operation : {BatchOperation::kReboot, BatchOperation::kSetDhcp}) {
    SCOPED_TRACE(static_cast<int>(operation));
    const std::vector<sim::Converter> converters = Start(kConverters);
    const std::function<void()> after_every_reply = [&] {
      const auto limit = std::chrono::steady_clock::now() + 20s;  // guards the test only
      while (responder_->RepliesSent() < kConverters && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
      }
    };
    BatchOptions options;
    options.receive_buffer_bytes = 4096;  // granted as 8 KB: a few replies
    options.requests_per_socket = 256;    // all of them on one socket
    options.before_reading = &after_every_reply;
    const Outcome outcome = RunAll(operation, converters, options);
    ASSERT_EQ(outcome.results.size(), kConverters);
    EXPECT_GT(outcome.summary.dropped, 0u);
    std::size_t done = 0;
    std::size_t lost = 0;
    for (const auto& [tag, result] : outcome.results) {
      done += result.result == 0 ? 1 : 0;
      lost += result.replies_lost ? 1 : 0;
    }
    if (operation == BatchOperation::kReboot) {
      EXPECT_EQ(done + outcome.summary.dropped, kConverters);
      EXPECT_EQ(lost, outcome.summary.dropped) << "each one that went unheard says so";
      EXPECT_EQ(outcome.summary.repeated, 0u);
    } else {
      EXPECT_EQ(done, kConverters);
      EXPECT_GT(outcome.summary.repeated, 0u);
    }
    AddpFree(context_);
    context_ = nullptr;
  }
}

// A stop ends the run at once: nothing more is sent, and the summary says what had not ended.
TEST_F(BatchTest, AStopSendsNothingMore) {
  const std::vector<sim::Converter> converters = Start(60, 50);  // the last 50 are silent
  BatchOptions options;
  options.window = 20;
  RequestBatch batch(context_, kPassword, options);
  // The ten that answer first: with fifteen silent ones they fill the window before the stop comes.
  for (std::size_t i = 0; i < converters.size(); ++i) {
    ASSERT_TRUE(batch.Submit(i, {BatchOperation::kSetDhcp, converters[i].mac}));
  }
  std::size_t heard = 0;
  const BatchSummary summary = batch.Run([&](const BatchResult&) { ++heard; }, [&] { return heard >= 10; });
  clock::Settle();
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(heard, 10u);
  EXPECT_EQ(summary.finished, 10u);
  EXPECT_EQ(summary.in_flight, 10u) << "silent ones in the window";
  EXPECT_EQ(summary.unsent, 40u);
  EXPECT_EQ(responder_->RequestCount(), 20u) << "nothing after the stop";
}

// A stop while an answer waits kTwinWait for a second converter's: the answer is what was heard (the
// reboot was accepted), not a request still waiting for one.
TEST_F(BatchTest, AStopDuringTheWaitForTwinsKeepsTheAnswerHeard) {
  const std::vector<sim::Converter> converters = Start(1);
  RequestBatch batch(context_, kPassword);
  BatchRequest request = Request(BatchOperation::kReboot, converters[0]);
  request.check_twins = true;
  ASSERT_TRUE(batch.Submit(0, request));
  std::vector<BatchResult> results;
  const clock::TimePoint started = clock::Now();
  const BatchSummary summary = batch.Run([&](const BatchResult& result) { results.push_back(result); },
                                         [&] { return responder_->RepliesSent() > 0; });
  EXPECT_LT(clock::Now() - started, addp::kTwinWait) << "stopped within the wait";
  EXPECT_TRUE(summary.stopped);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_EQ(summary.finished, 1u);
  EXPECT_EQ(summary.in_flight, 0u);
}

// Polls submitted from `done` with a delay, as kt4ctl follows restarting converters: each waits its turn
// on the clock, and the run serves them until the last one ends.
TEST_F(BatchTest, RequestsSubmittedFromDoneRunInTheSameRun) {
  const std::vector<sim::Converter> converters = Start(20);
  responder_->SetRebootSilence({0s, 3});
  RequestBatch reboot(context_, kPassword);
  for (std::size_t i = 0; i < converters.size(); ++i) {
    ASSERT_TRUE(reboot.Submit(i, {BatchOperation::kReboot, converters[i].mac}));
  }
  reboot.Run({});
  RequestBatch batch(context_, kPassword);
  for (std::size_t i = 0; i < converters.size(); ++i) {
    ASSERT_TRUE(batch.Submit(i, {BatchOperation::kQuery, converters[i].mac}));
  }
  std::vector<int> queries(converters.size(), 0);
  const clock::TimePoint started = clock::Now();
  batch.Run([&](const BatchResult& result) {
    ++queries[result.tag];
    if (result.result != 0) {
      EXPECT_TRUE(batch.Submit(result.tag, {BatchOperation::kQuery, converters[result.tag].mac}, 500ms));
    }
  });
  EXPECT_EQ(clock::Now() - started, 3 * 7500ms + 3 * 500ms);
  EXPECT_EQ(queries, std::vector<int>(converters.size(), 4));
}

TEST_F(BatchTest, SubmitRefusesWhatCannotGoOut) {
  const std::vector<sim::Converter> converters = Start(2);
  RequestBatch batch(context_, kPassword);
  EXPECT_TRUE(batch.Submit(0, {BatchOperation::kReboot, converters[0].mac}));
  EXPECT_FALSE(batch.Submit(1, {BatchOperation::kQuery, converters[0].mac})) << "one request per MAC";
  EXPECT_FALSE(batch.Submit(2, {BatchOperation::kQuery, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}));

  RequestBatch long_password(context_, std::string(256, 'x'));
  EXPECT_FALSE(long_password.Submit(0, {BatchOperation::kSetDhcp, converters[1].mac}));
  EXPECT_TRUE(long_password.Submit(0, {BatchOperation::kQuery, converters[1].mac})) << "a query takes none";

  AddpContext* freed = AddpInit(kAddpMagic);
  AddpFree(freed);
  RequestBatch dead(freed, kPassword);
  EXPECT_FALSE(dead.Submit(0, {BatchOperation::kQuery, converters[1].mac}));
}

// Without options a batch keeps 256 requests in flight: 256 silent converters cost one wait, the 257th
// a second one (it gets its slot only when the first wait ends).
TEST_F(BatchTest, ByDefault256RequestsAreInFlightAtOnce) {
  for (const auto& [silent, waited] : {std::pair{std::size_t{256}, clock::Duration(7500ms)},
                                       std::pair{std::size_t{257}, clock::Duration(2 * 7500ms)}}) {
    SCOPED_TRACE(silent);
    const std::vector<sim::Converter> converters = Start(silent + 3, silent);
    const Outcome outcome = RunAll(BatchOperation::kSetDhcp, converters);
    EXPECT_EQ(outcome.waited, waited);
    EXPECT_EQ(outcome.results.size(), converters.size());
    EXPECT_EQ(responder_->RequestCount(), converters.size()) << "one datagram per converter";
    AddpFree(context_);
    context_ = nullptr;
  }
}

// Requests leave in bursts of at most 32, at 4000 a second on average: by a time t after the run began,
// no more than 32 + 4000 t datagrams have gone out. The pace runs on the real clock (it is no wait of
// the protocol), so it is checked where no load can break it: a datagram reaches the simulator no
// sooner than it left, so the n-th may be received no sooner than (n - 32) / 4000 s after the run began.
// A busy machine only makes the datagrams later.
TEST_F(BatchTest, RequestsLeaveInBurstsOf32At4000ASecond) {
  constexpr std::size_t kCount = 600;
  const std::vector<sim::Converter> converters = Start(kCount);
  const auto began = std::chrono::steady_clock::now();
  const Outcome outcome = RunAll(BatchOperation::kSetDhcp, converters);
  ASSERT_EQ(outcome.results.size(), kCount);
  const std::vector<sim::ReceivedRequest> received = responder_->Requests();
  ASSERT_EQ(received.size(), kCount);
  for (std::size_t n = 33; n <= kCount; ++n) {
    // 1 us spares the pace's floating-point sums their rounding.
    const auto earliest = began + std::chrono::microseconds(250) * static_cast<long>(n - 32) - 1us;
    ASSERT_GE(received[n - 1].received_at, earliest)
        << "datagram " << n << " came "
        << std::chrono::duration_cast<std::chrono::microseconds>(received[n - 1].received_at - began).count()
        << " us after the run began: more than 32 + 4000 a second";
  }
}

}  // namespace
}  // namespace kt4::tests
