// The single-converter query and the reboot and configuration requests against a converter on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "addp/addp.h"
#include "tests/addp/client_fixture.h"
#include "tests/addp/loopback_peer.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using Answer = LoopbackPeer::Answer;
using Datagram = LoopbackPeer::Datagram;

// The client takes a MAC as a pointer, while the datagram helpers take the vector itself.
const std::uint8_t* Mac() {
  return kConverterMac.data();
}

// Gives a value whose memory holds a, b, c, d in that order, the form in which the client takes
// addresses.
std::uint32_t NetworkOrder(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Gives each test a context of its own. A test puts a LoopbackPeer with a script on `group_`,
// makes one client call and then compares the returned value, the last result of the context and
// the datagrams the peer recorded.
class RequestTest : public LoopbackClientTest {
 protected:
  void SetUp() override {
    LoopbackClientTest::SetUp();
    context_ = AddpInit(kAddpMagic);
    ASSERT_NE(context_, nullptr);
  }
  // Undoes SetUp in reverse order. GoogleTest calls this after a failed or skipped SetUp too, and
  // then `context_` can still be null.
  void TearDown() override {
    AddpFree(context_);
    LoopbackClientTest::TearDown();
  }

  std::pair<int, std::string> LastResult() {
    // The filler shows up in the comparison if the call reports success without writing a text.
    char text[256] = "untouched";
    EXPECT_EQ(AddpGetLastErrorText(context_, text, sizeof text), 0);
    return {AddpGetLastError(context_), text};
  }

  // Gives the context a last result that no reset would produce.
  void FailWithAuthentication() {
    // Byte 5 is the low byte of the request type, and a response has the type of its request plus
    // one: a reboot, 5, is answered with 6. The peer is gone when this function returns, so the
    // test can put its own on the group.
    LoopbackPeer peer(*group_, [](const Datagram& request) {
      return std::vector<Answer>{{Message(static_cast<std::uint16_t>(request.bytes[5] + 1),
                                          {MacField(kConverterMac), Field(10, {1}), Field(17, {5}),
                                           Field(9, Text("Authentication Failure"))})}};
    });
    // The call returns the result flag of the reply, 1, while the last error is its error code, 5.
    ASSERT_EQ(AddpReboot(context_, Mac(), "wrong"), 1);
    ASSERT_EQ(LastResult(), (std::pair<int, std::string>{5, "Authentication Failure"}));
  }

  AddpContext* context_ = nullptr;
};

// Two local addresses, 127.0.0.1 and 127.0.0.2, in a network of the test's own.
class TwoInterfaceRequestTest : public RequestTest {
 protected:
  void SetUp() override {
    // The network is entered before the base fixture sets anything up. Where that is not possible
    // the tests are skipped with the reason, and TearDown runs without a context.
    if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    RequestTest::SetUp();
    UseInterfaces("127.0.0.1,127.0.0.2");
  }
};

// The peer answers each request with the matching response type, carrying `fields` after the MAC.
LoopbackPeer::Script AnswerEveryRequest(std::vector<Bytes> fields = {}) {
  // The fields are captured by value because the script runs long after this function has
  // returned.
  return [fields](const Datagram& request) {
    Bytes reply = Message(static_cast<std::uint16_t>(request.bytes[5] + 1), {MacField(kConverterMac)});
    for (const Bytes& field : fields) {
      reply.insert(reply.end(), field.begin(), field.end());
    }
    // The header was written for the MAC alone, so its length must be renewed or the client would
    // stop reading before the added fields. With a one-byte result flag it is 8 + 3 = 11, the 8
    // bytes of header left out.
    std::uint16_t length = static_cast<std::uint16_t>(reply.size() - 8);
    reply[6] = static_cast<std::uint8_t>(length >> 8);
    reply[7] = static_cast<std::uint8_t>(length);
    return std::vector<Answer>{{reply}};
  };
}

// With one local address the request goes out at once, with no discovery before it, so exactly one
// datagram is expected. The longest password gives a payload of 6 + 1 + 255 = 262 bytes, 0x0106,
// the one row that needs the high byte of the length.
TEST_F(RequestTest, EachRequestSendsOneDatagramWithItsLayout) {
  const Bytes digi = {'D', 'I', 'G', 'I'};
  struct Case {
    const char* name;
    std::function<int(AddpContext*)> call;
    Bytes expected;
  };
  const Case cases[] = {
      {"reboot, empty password", [](AddpContext* c) { return AddpReboot(c, Mac(), ""); },
       Cat({digi, {0, 5, 0, 7}, kConverterMac, {0}})},
      {"reboot", [](AddpContext* c) { return AddpReboot(c, Mac(), "dbps"); },
       Cat({digi, {0, 5, 0, 11}, kConverterMac, {4}, Text("dbps")})},
      {"static configuration",
       [](AddpContext* c) {
         return AddpSetNetwork(c, Mac(), NetworkOrder(192, 168, 1, 10), NetworkOrder(255, 255, 255, 0),
                               NetworkOrder(192, 168, 1, 254), "pw");
       },
       Cat({digi,
            {0, 3, 0, 21},
            {0xC0, 0xA8, 0x01, 0x0A},
            {255, 255, 255, 0},
            {192, 168, 1, 254},
            kConverterMac,
            {2},
            Text("pw")})},
      {"DHCP", [](AddpContext* c) { return AddpSetDhcp(c, Mac(), 1, "pw"); },
       Cat({digi, {0, 7, 0, 10}, {1}, kConverterMac, {2}, Text("pw")})},
      {"longest password", [](AddpContext* c) { return AddpReboot(c, Mac(), std::string(255, 'p').c_str()); },
       Cat({digi, {0x00, 0x05, 0x01, 0x06}, kConverterMac, {255}, Bytes(255, 'p')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each row, so that its record starts empty and the count of one holds for this
    // call alone.
    LoopbackPeer peer(*group_, AnswerEveryRequest({Field(10, {0})}));
    EXPECT_EQ(c.call(context_), 0);
    clock::Settle();  // the peer has read every datagram that reached it
    std::vector<Datagram> received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, c.expected);
  }
}

// Field 10 becomes the returned value, field 17 the last error and field 9 the text. The error
// code is cut to its low byte, so 0x0107 gives 7. An accepted reply without a text leaves an empty
// one, not the "Operation Successful" of the reset.
TEST_F(RequestTest, LastResultComesFromTheAcceptedReply) {
  struct Case {
    const char* name;
    std::vector<Bytes> fields;
    int result;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"refused password",
       {Field(10, {1}), Field(17, {5}), Field(9, Text("Authentication Failure"))},
       1,
       5,
       "Authentication Failure"},
      {"success with a message",
       {Field(10, {0}), Field(9, Text("Operation Successful"))},
       0,
       0,
       "Operation Successful"},
      {"error code of four bytes", {Field(10, {0, 0, 0, 2}), Field(17, {0, 0, 1, 7})}, 2, 7, ""},
      // Without its result flag the reply says nothing of the outcome: never a success.
      {"a reply with nothing but the MAC", {}, kAddpReplyCutShort, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(*group_, AnswerEveryRequest(c.fields));
    EXPECT_EQ(AddpSetDhcp(context_, Mac(), 1, "pw"), c.result);
    EXPECT_EQ(LastResult(), (std::pair<int, std::string>{c.code, c.text}));
  }
}

TEST_F(RequestTest, StrayRepliesAreDroppedWhileTheWaitGoesOn) {
  // Each of the first four answers fails one check: the type, the MAC, the length of the MAC
  // field, the magic. Their results differ from the 0 of the last one, so the returned value shows
  // if one of them was taken. The delays keep the good answer behind them.
  LoopbackPeer peer(*group_, [](const Datagram&) {
    return std::vector<Answer>{
        {Message(2, {MacField(kConverterMac)})},                    // right converter, discovery response
        {Message(6, {MacField(kOtherMac), Field(10, {3})}), 20ms},  // another converter
        {Message(6, {Field(1, {1, 2, 3, 4, 5}), Field(10, {4})}), 40ms},
        {Message(6, {MacField(kConverterMac), Field(9, Text("done"))}, 0x01020304), 60ms},
        {Message(6, {MacField(kConverterMac), Field(10, {0}), Field(9, Text("done"))}), 100ms},
    };
  });
  EXPECT_EQ(AddpReboot(context_, Mac(), "pw"), 0);
  EXPECT_EQ(LastResult(), (std::pair<int, std::string>{0, "done"}));
}

TEST_F(RequestTest, NoReplyLeavesTheResetLastResult) {
  // Starts from error 5, so that the result seen at the end can only come from the reset this
  // request makes.
  FailWithAuthentication();
  clock::UseVirtualTime(true);
  LoopbackPeer silent(*group_, [](const Datagram&) { return std::vector<Answer>{}; });
  const clock::TimePoint started = clock::Now();
  EXPECT_EQ(AddpReboot(context_, Mac(), "pw"), -1);
  EXPECT_EQ(clock::Now() - started, 7500ms) << "the whole reply wait, not a slice more";
  EXPECT_EQ(LastResult(), (std::pair<int, std::string>{0, "Operation Successful"}));
  // One datagram for the whole wait: the request is not repeated when no answer comes.
  EXPECT_EQ(silent.Received().size(), 1u);
}

// The wait ends as soon as an answer is accepted, and its limit is 7500 ms: an answer at 7400 ms
// is still taken, one due at 7600 ms is not waited for.
TEST_F(RequestTest, AReplyAfterTheDueTimeIsNotRead) {
  clock::UseVirtualTime(true);
  struct Case {
    std::chrono::milliseconds delay;
    int result;
    std::chrono::milliseconds waited;
  };
  for (const Case& c :
       {Case{0ms, 0, 0ms}, Case{1000ms, 0, 1000ms}, Case{7400ms, 0, 7400ms}, Case{7600ms, -1, 7500ms}}) {
    SCOPED_TRACE(c.delay.count());
    LoopbackPeer peer(*group_, [&](const Datagram&) {
      return std::vector<Answer>{{Message(6, {MacField(kConverterMac), Field(10, {0})}), c.delay}};
    });
    const clock::TimePoint started = clock::Now();
    EXPECT_EQ(AddpReboot(context_, Mac(), "pw"), c.result);
    EXPECT_EQ(clock::Now() - started, c.waited);
  }
}

TEST_F(RequestTest, TheWaitIsCutIntoSlicesUpToTheDueTime) {
  clock::UseVirtualTime(true);
  LoopbackPeer silent(*group_, [](const Datagram&) { return std::vector<Answer>{}; });
  // Every wait settles the peers at its start and, when nothing came, again at its end.
  std::vector<clock::Duration> settles;
  const clock::TimePoint started = clock::Now();
  // The hook notes the time since the start at every settling of the clock. It refers to locals of
  // this test, so it has to be removed before they go.
  const int hook = clock::AddSettleHook([&] { settles.push_back(clock::Now() - started); });
  EXPECT_EQ(AddpReboot(context_, Mac(), "pw"), -1);
  clock::RemoveSettleHook(hook);

  std::vector<clock::Duration> expected;
  // Slices are 200 ms long and the last one is cut: from 7400 ms it ends at 7500 and not at 7600.
  // That makes 37 full slices and one of 100 ms, 38 in all with two settles each, and an inner
  // boundary appears twice, as in 0, 200, 200, 400.
  for (auto at = 0ms; at < 7500ms; at += 200ms) {
    expected.push_back(at);
    expected.push_back(std::min(at + 200ms, 7500ms));
  }
  EXPECT_EQ(expected.size(), 2u * 38);
  EXPECT_EQ(settles, expected);
}

// These arguments are checked before the last result is reset, so the earlier failure must still
// be there after each call. The peer would answer any request with success, which would turn the
// expected -1 into 0.
TEST_F(RequestTest, RefusedArgumentsSendNothingAndKeepTheLastResult) {
  FailWithAuthentication();
  LoopbackPeer peer(*group_, AnswerEveryRequest({Field(10, {0})}));
  const std::string too_long(256, 'p');
  AddpDevice device;
  const std::pair<int, std::string> unchanged{5, "Authentication Failure"};
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"reboot, null MAC", [&] { return AddpReboot(context_, nullptr, "pw"); }},
      {"reboot, null password", [&] { return AddpReboot(context_, Mac(), nullptr); }},
      {"reboot, password of 256 bytes", [&] { return AddpReboot(context_, Mac(), too_long.c_str()); }},
      {"static, password of 256 bytes",
       [&] { return AddpSetNetwork(context_, Mac(), 1, 2, 3, too_long.c_str()); }},
      {"static, null MAC", [&] { return AddpSetNetwork(context_, nullptr, 1, 2, 3, "pw"); }},
      {"DHCP, password of 256 bytes", [&] { return AddpSetDhcp(context_, Mac(), 1, too_long.c_str()); }},
      {"DHCP, null password", [&] { return AddpSetDhcp(context_, Mac(), 1, nullptr); }},
      {"query, null record", [&] { return AddpQueryDevice(context_, Mac(), nullptr); }},
      {"query, null MAC", [&] { return AddpQueryDevice(context_, nullptr, &device); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(LastResult(), unchanged);
  }
  // Without settling, an empty record could just mean that the peer had not read the group yet.
  clock::Settle();
  EXPECT_TRUE(peer.Received().empty());
}

// Six 0xff bytes address every converter, which a call meant for one must not do. Unlike a null
// argument, this is refused after the reset, so the last result reads as successful although the
// call returns -1.
TEST_F(RequestTest, TheEveryConverterMacIsRefusedAfterTheReset) {
  const std::uint8_t every[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  AddpDevice device;
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"reboot", [&] { return AddpReboot(context_, every, "pw"); }},
      {"static", [&] { return AddpSetNetwork(context_, every, 1, 2, 3, "pw"); }},
      {"DHCP", [&] { return AddpSetDhcp(context_, every, 1, "pw"); }},
      {"query", [&] { return AddpQueryDevice(context_, every, &device); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    // Repeated in each round, because the call before has already reset the last result.
    FailWithAuthentication();
    LoopbackPeer peer(*group_, AnswerEveryRequest({Field(10, {0})}));
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(LastResult(), (std::pair<int, std::string>{0, "Operation Successful"}));
    clock::Settle();
    EXPECT_TRUE(peer.Received().empty());
  }
}

TEST_F(TwoInterfaceRequestTest, WithTwoAddressesTheConverterIsFirstLookedFor) {
  // The converter answers the discovery only on the second interface, then the reboot.
  LoopbackPeer peer(*group_, [](const Datagram& request) {
    // The source address of the request tells by which interface it was sent, so the converter can
    // be heard on the second one alone.
    if (IsType(request.bytes, 1) && AddressText(request.from) == "127.0.0.2") {
      return std::vector<Answer>{{DiscoveryReply(kConverterMac, "kt4")}};
    }
    if (IsType(request.bytes, 5)) {
      return std::vector<Answer>{{Message(6, {MacField(kConverterMac), Field(10, {0})})}};
    }
    return std::vector<Answer>{};
  });
  EXPECT_EQ(AddpReboot(context_, Mac(), "pw"), 0);
  std::vector<Datagram> received = peer.Received();
  ASSERT_EQ(received.size(), 3u);
  const Bytes discovery = Cat({{'D', 'I', 'G', 'I', 0, 1, 0, 6}, kConverterMac});
  EXPECT_EQ(received[0].bytes, discovery);
  EXPECT_EQ(received[1].bytes, discovery);
  EXPECT_EQ(AddressText(received[0].from), "127.0.0.1");
  EXPECT_EQ(AddressText(received[1].from), "127.0.0.2");
  EXPECT_TRUE(IsType(received[2].bytes, 5));
  EXPECT_EQ(AddressText(received[2].from), "127.0.0.2");
}

TEST_F(TwoInterfaceRequestTest, WithTwoAddressesASilentConverterGetsNoRequest) {
  clock::UseVirtualTime(true);
  LoopbackPeer peer(*group_, [](const Datagram&) { return std::vector<Answer>{}; });
  const clock::TimePoint started = clock::Now();
  EXPECT_EQ(AddpSetDhcp(context_, Mac(), 1, "pw"), -1);
  // A configuration request sent after the fruitless discovery would add a reply wait of its own
  // to these 7500 ms.
  EXPECT_EQ(clock::Now() - started, 7500ms) << "the interface query only";
  clock::Settle();
  std::vector<Datagram> received = peer.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(IsType(received[0].bytes, 1));
  EXPECT_TRUE(IsType(received[1].bytes, 1));
  EXPECT_EQ(LastResult(), (std::pair<int, std::string>{0, "Operation Successful"}));
}

TEST_F(TwoInterfaceRequestTest, QueryTakesTheFirstAcceptedReply) {
  LoopbackPeer peer(*group_, [](const Datagram& request) {
    if (AddressText(request.from) == "127.0.0.1") {
      return std::vector<Answer>{{DiscoveryReply(kConverterMac, "first", 31)}};
    }
    return std::vector<Answer>{{DiscoveryReply(kOtherMac, "foreign", 32)}};
  });
  AddpDevice device;
  ASSERT_EQ(AddpQueryDevice(context_, Mac(), &device), 0);
  EXPECT_STREQ(device.network_name, "first");
  EXPECT_EQ(AddpFormatIpv4(device.ip), "10.0.0.31");
  EXPECT_EQ(AddpFormatIpv4(device.local_address), "127.0.0.1");
  EXPECT_EQ(AddpFormatMac(device.mac), "00:40:9d:0a:0b:0c");
  EXPECT_EQ(device.size, sizeof(AddpDevice));
}

TEST_F(RequestTest, QueryWithoutReplyLeavesTheRecordAlone) {
  FailWithAuthentication();
  clock::UseVirtualTime(true);
  LoopbackPeer peer(*group_, [](const Datagram&) {
    // The first answer has the right type and a foreign MAC, the second the right MAC and the type
    // of a reboot response; neither may end the wait or reach the caller's record.
    return std::vector<Answer>{{DiscoveryReply(kOtherMac, "foreign")},
                               {Message(6, {MacField(kConverterMac)})}};
  });
  AddpDevice device;
  // A pattern that no decoded reply would leave, so that a write to the record shows in the
  // comparison of all its bytes.
  std::memset(&device, 0xab, sizeof device);
  AddpDevice before = device;
  EXPECT_EQ(AddpQueryDevice(context_, Mac(), &device), -1);
  EXPECT_EQ(std::memcmp(&device, &before, sizeof device), 0);
  EXPECT_EQ(LastResult(), (std::pair<int, std::string>{0, "Operation Successful"}));
  clock::Settle();
  ASSERT_EQ(peer.Received().size(), 1u);
  EXPECT_EQ(peer.Received()[0].bytes, Cat({{'D', 'I', 'G', 'I', 0, 1, 0, 6}, kConverterMac}));
}

}  // namespace
}  // namespace kt4::tests
