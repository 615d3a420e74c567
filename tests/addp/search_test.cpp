// The search worker against a scripted converter on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addp/addp.h"
#include "addp/context.h"
#include "addp/receiver.h"
#include "tests/addp/client_fixture.h"
#include "tests/addp/loopback_peer.h"
#include "tests/support/fake_window.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using Answer = LoopbackPeer::Answer;

class SearchTest : public LoopbackClientTest {
 protected:
  void SetUp() override {
    LoopbackClientTest::SetUp();
    context_ = AddpInit(kAddpMagic);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // Freeing the context also stops a search that is still running, so a test may end without
    // calling AddpStopSearch.
    AddpFree(context_);
    LoopbackClientTest::TearDown();
  }

  // Takes records as notifications come, until `want` were taken or `timeout` passed.
  std::vector<AddpDevice> Collect(FakeWindow& window, std::size_t want, std::chrono::milliseconds timeout) {
    std::vector<AddpDevice> taken;
    // Uses the real steady clock and not the client's own, so the timeout also runs out in tests
    // that switch to virtual time.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t seen = 0;
    while (taken.size() < want && std::chrono::steady_clock::now() < deadline) {
      // The short wait lets the loop look at the deadline again about every 50 ms while no
      // notification comes.
      if (!window.WaitForPostsBeyond(seen, 50ms)) {
        continue;
      }
      // Read before the queue is emptied, so a notification posted meanwhile still counts as new
      // in the next round.
      seen = window.Posts().size();
      // One notification may stand for several records, so the queue is emptied completely. This
      // can take more than `want`. No other thread takes records, so a count above zero guarantees
      // that the next call hands one out.
      while (AddpGetDeviceCount(context_) > 0) {
        AddpDevice device;
        EXPECT_EQ(AddpGetDevices(context_, &device, 1), 1);
        taken.push_back(device);
      }
    }
    return taken;
  }

  AddpContext* context_ = nullptr;
};

// Answers every discovery request of the whole network with `answers`, and nothing else.
LoopbackPeer::Script AnswerSearch(std::vector<Answer> answers) {
  return [answers](const LoopbackPeer::Datagram& request) {
    // Six bytes of 0xff address every converter. A discovery aimed at a single MAC gets no answer
    // from this script.
    if (IsType(request.bytes, 1) && TargetOfDiscovery(request.bytes) == Bytes(6, 0xff)) {
      return answers;
    }
    return std::vector<Answer>{};
  };
}

// The MACs differ in the last byte alone, so the tests recognise a record by mac[5].
Bytes MacWithLast(std::uint8_t last) {
  return {0x00, 0x40, 0x9d, 0x00, 0x00, last};
}

// A valid discovery response padded with unknown fields to exactly `total` bytes.
Bytes PaddedReply(const Bytes& mac, std::size_t total) {
  // `total` must be at least the 8-byte header plus the MAC field, because the sizes are unsigned
  // and a smaller value would wrap around in the subtraction below.
  std::vector<Bytes> fields = {MacField(mac)};
  std::size_t size = 8 + fields[0].size();
  // A field needs two bytes for its type and length, so padding goes on while at least that much
  // room is left.
  while (total - size >= 2) {
    std::size_t length = std::min<std::size_t>(255, total - size - 2);
    // A single leftover byte could not hold a field. With 258 bytes to fill, a field of 255 takes
    // 257 and leaves 1; shortened to 254 it takes 256 and leaves 2, which the next round fills
    // with an empty field.
    if (total - size - (length + 2) == 1) {
      --length;
    }
    fields.push_back(Field(19, Bytes(length, 0x5a)));
    size += length + 2;
  }
  Bytes payload;
  for (const Bytes& field : fields) {
    payload.insert(payload.end(), field.begin(), field.end());
  }
  Bytes message = Message(2, {payload});
  return message;
}

TEST_F(SearchTest, RepliesBecomeRecordsInArrivalOrder) {
  std::vector<Answer> answers;
  for (std::uint8_t i = 1; i <= 5; ++i) {
    answers.push_back({DiscoveryReply(MacWithLast(i), "kt4-" + std::to_string(i), i)});
  }
  LoopbackPeer peer(*group_, AnswerSearch(answers));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 77), 0);

  std::vector<AddpDevice> devices = Collect(window, 5, 10s);
  ASSERT_EQ(devices.size(), 5u);
  for (std::uint8_t i = 1; i <= 5; ++i) {
    const AddpDevice& device = devices[i - 1];
    SCOPED_TRACE(int(i));
    EXPECT_EQ(device.mac[5], i);
    EXPECT_EQ(std::string(device.network_name), "kt4-" + std::to_string(i));
    EXPECT_EQ(AddpFormatIpv4(device.ip), "10.0.0." + std::to_string(i));
    EXPECT_EQ(AddpFormatIpv4(device.local_address), "127.0.0.1");
    EXPECT_EQ(device.size, sizeof(AddpDevice));
    EXPECT_EQ(device.magic, kAddpMagic);
  }
  for (const FakeWindow::Post& post : window.Posts()) {
    EXPECT_EQ(post.message, kSearchMessage);
    EXPECT_EQ(post.wparam, 0u);
    EXPECT_EQ(post.lparam, 77);
  }
  AddpStopSearch(context_);
  // The search's one request: a discovery of every converter.
  std::vector<LoopbackPeer::Datagram> received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, (Bytes{'D', 'I', 'G', 'I', 0, 1, 0, 6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

TEST_F(SearchTest, EveryAcceptedReplyIsItsOwnRecord) {
  Bytes reply = DiscoveryReply(kConverterMac, "twice");
  LoopbackPeer peer(*group_, AnswerSearch({{reply}, {reply, 50ms}}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  std::vector<AddpDevice> devices = Collect(window, 2, 10s);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(AddpFormatMac(devices[0].mac), AddpFormatMac(devices[1].mac));
}

TEST_F(SearchTest, RejectedDatagramsAreDroppedAndLaterOnesStillTaken) {
  const Bytes good = DiscoveryReply(MacWithLast(1), "good");
  const Bytes largest = PaddedReply(MacWithLast(2), 1456);
  const Bytes oversize = PaddedReply(MacWithLast(3), 1457);
  ASSERT_EQ(largest.size(), 1456u);
  ASSERT_EQ(oversize.size(), 1457u);
  LoopbackPeer peer(*group_, AnswerSearch({
                                 {Message(2, {MacField(MacWithLast(4))}, 0x44494748)},  // wrong magic
                                 {Message(4, {MacField(MacWithLast(5))})},              // wrong type
                                 {Message(2, {Field(4, Text("no mac"))})},
                                 {Message(2, {Field(1, {1, 2, 3, 4, 5})})},  // malformed MAC
                                 {oversize},
                                 {largest},
                                 {good},
                             }));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  std::vector<AddpDevice> devices = Collect(window, 2, 10s);
  // Give a wrongly accepted datagram time to show up as a third record.
  std::this_thread::sleep_for(300ms);
  AddpStopSearch(context_);
  EXPECT_EQ(AddpGetDeviceCount(context_), 0);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].mac[5], 2);
  EXPECT_EQ(devices[1].mac[5], 1);
}

TEST_F(SearchTest, NoNotificationWithoutRecords) {
  LoopbackPeer peer(*group_, AnswerSearch({{Message(2, {Field(4, Text("no mac"))})},
                                           {Message(6, {MacField(kConverterMac)})}}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  ASSERT_TRUE(peer.WaitForReceived(1, 10s));
  std::this_thread::sleep_for(500ms);
  AddpStopSearch(context_);
  EXPECT_TRUE(window.Posts().empty());
  EXPECT_EQ(AddpGetDeviceCount(context_), 0);
}

TEST_F(SearchTest, NoLocalAddressMeansNoRequestAndNoNotification) {
  UseInterfaces("");
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "x")}}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(peer.Received().empty());
  EXPECT_TRUE(window.Posts().empty());
  // The context still counts as searching until stopped.
  EXPECT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), -1);
  AddpStopSearch(context_);
}

// Two threads that send the same reply to the client's socket as fast as they can, until destroyed.
class Flood {
 public:
  // The threads use the peer by reference, so it must outlive this object. The client address and
  // the reply are copied into each thread and may go away earlier.
  Flood(LoopbackPeer& peer, const sockaddr_in& client, const Bytes& reply) {
    for (int i = 0; i < 2; ++i) {
      senders_.emplace_back([this, &peer, client, reply] {
        while (flooding_) {
          peer.SendTo(client, reply);
        }
      });
    }
  }
  ~Flood() {
    // The flag has to fall before the joins, otherwise the threads would go on sending and the
    // destructor would wait forever. Both must be joined, because destroying a running std::thread
    // ends the program.
    flooding_ = false;
    for (std::thread& sender : senders_) {
      sender.join();
    }
  }

 private:
  // Atomic because the destroying thread writes it while both senders read it.
  std::atomic<bool> flooding_{true};
  std::vector<std::thread> senders_;
};

// Liveness only: how fast a stop is seen is a figure of the benchmarks (bench/). The worker's slice is a
// minute here, so a stop that waited it out would fail the check: the stop wakes the worker's wait.
TEST_F(SearchTest, StopEndsTheWorker) {
  context_->search_slice = std::chrono::minutes(1);
  LoopbackPeer peer(*group_, AnswerSearch({}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  ASSERT_TRUE(peer.WaitForReceived(1, 10s));
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  AddpStopSearch(context_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SearchTest, StopIsSeenWhileAPeerFloodsTheSocket) {
  LoopbackPeer peer(*group_, AnswerSearch({}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  ASSERT_TRUE(peer.WaitForReceived(1, 10s));
  std::chrono::steady_clock::duration took;
  {
    Flood flood(peer, peer.Received()[0].from, DiscoveryReply(kConverterMac, "flood"));
    // The flood is being taken in before the stop (generous bound: only a worker that takes nothing misses).
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (AddpGetDeviceCount(context_) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    auto started = std::chrono::steady_clock::now();
    AddpStopSearch(context_);
    took = std::chrono::steady_clock::now() - started;
  }
  EXPECT_LT(took, 10s);
  EXPECT_GT(AddpGetDeviceCount(context_), 0);
}

TEST_F(SearchTest, TheQueueHoldsAtMost65536RecordsUntilSomeAreTaken) {
  constexpr int kLimit = 65536;
  LoopbackPeer peer(*group_, AnswerSearch({}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  ASSERT_TRUE(peer.WaitForReceived(1, 10s));
  Flood flood(peer, peer.Received()[0].from, DiscoveryReply(kConverterMac, "flood"));

  // Generous bounds: only a worker that stopped taking replies misses them.
  auto WaitForFullQueue = [&] {
    auto deadline = std::chrono::steady_clock::now() + 120s;
    int count = 0;
    while ((count = AddpGetDeviceCount(context_)) < kLimit && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return count;
  };
  ASSERT_EQ(WaitForFullQueue(), kLimit);
  // The flood goes on while the queue is full: nothing more is queued.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(AddpGetDeviceCount(context_), kLimit);

  std::vector<AddpDevice> taken(1000);
  ASSERT_EQ(AddpGetDevices(context_, taken.data(), 1000), 1000);
  EXPECT_STREQ(taken[999].network_name, "flood");
  EXPECT_EQ(WaitForFullQueue(), kLimit) << "replies are queued again once some were taken";
  AddpStopSearch(context_);
  EXPECT_EQ(AddpGetDeviceCount(context_), kLimit);
}

TEST_F(SearchTest, RecordsLeftAfterAStopCanBeTakenUntilTheNextStart) {
  int searches = 0;
  LoopbackPeer peer(*group_, [&](const LoopbackPeer::Datagram&) {
    // The peer's thread alone touches `searches`.
    if (++searches > 1) {
      return std::vector<Answer>{};
    }
    return std::vector<Answer>{{DiscoveryReply(MacWithLast(1), "a")},
                               {DiscoveryReply(MacWithLast(2), "b")},
                               {DiscoveryReply(MacWithLast(3), "c")}};
  });
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (AddpGetDeviceCount(context_) < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  AddpStopSearch(context_);
  ASSERT_EQ(AddpGetDeviceCount(context_), 3);
  AddpDevice device;
  ASSERT_EQ(AddpGetDevices(context_, &device, 1), 1);
  EXPECT_EQ(device.mac[5], 1);
  EXPECT_EQ(AddpGetDeviceCount(context_), 2);

  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  EXPECT_EQ(AddpGetDeviceCount(context_), 0);
  AddpStopSearch(context_);
}

TEST_F(SearchTest, GetDevicesHandsOutUpToTheMaximumOldestFirst) {
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(MacWithLast(1), "a")},
                                           {DiscoveryReply(MacWithLast(2), "b")},
                                           {DiscoveryReply(MacWithLast(3), "c")}}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (AddpGetDeviceCount(context_) < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  AddpStopSearch(context_);
  AddpDevice devices[4] = {};
  devices[2].mac[5] = 0xee;
  ASSERT_EQ(AddpGetDevices(context_, devices, 2), 2);
  EXPECT_EQ(devices[0].mac[5], 1);
  EXPECT_EQ(devices[1].mac[5], 2);
  EXPECT_EQ(devices[2].mac[5], 0xee);  // beyond the maximum: untouched
  ASSERT_EQ(AddpGetDevices(context_, devices, 4), 1);
  EXPECT_EQ(devices[0].mac[5], 3);
  EXPECT_EQ(AddpGetDevices(context_, devices, 4), 0);
}

TEST_F(SearchTest, AStopAfterTheWorkerEndedByItselfDoesNotEndTheNextSearch) {
  UseInterfaces("");  // the worker finds no address and ends at once
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  std::this_thread::sleep_for(50ms);
  AddpStopSearch(context_);

  UseInterfaces("127.0.0.1");
  // Later than the first pass: a search that took the old stop request would be over by then.
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "late"), 600ms}}));
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  EXPECT_EQ(Collect(window, 1, 10s).size(), 1u);
  AddpStopSearch(context_);
}

TEST_F(SearchTest, SecondStartFailsAndTheFirstSearchGoesOn) {
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "first"), 300ms}}));
  FakeWindow first;
  FakeWindow second;
  ASSERT_EQ(AddpStartSearch(context_, first.handle(), kSearchMessage, 1), 0);
  EXPECT_EQ(AddpStartSearch(context_, second.handle(), kSearchMessage, 2), -1);
  std::vector<AddpDevice> devices = Collect(first, 1, 10s);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(first.Posts().front().lparam, 1);
  EXPECT_TRUE(second.Posts().empty());
  EXPECT_EQ(peer.Received().size(), 1u);
  AddpStopSearch(context_);
}

TEST_F(SearchTest, RecordsStillQueueWhenTheWindowIsGone) {
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "x"), 200ms}}));
  FakeWindow window;
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  window.Close();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (AddpGetDeviceCount(context_) < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(AddpGetDeviceCount(context_), 1);
  EXPECT_TRUE(window.Posts().empty());
  AddpStopSearch(context_);
}

TEST_F(SearchTest, InVirtualTimeASearchLeavesTheClockToTheRequests) {
  clock::UseVirtualTime(true);
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "x")}}));
  FakeWindow window;
  const clock::TimePoint started = clock::Now();
  ASSERT_EQ(AddpStartSearch(context_, window.handle(), kSearchMessage, 0), 0);
  EXPECT_EQ(Collect(window, 1, 10s).size(), 1u);
  std::this_thread::sleep_for(500ms);  // a few of its passes
  AddpStopSearch(context_);
  EXPECT_EQ(clock::Now(), started);
}

TEST_F(SearchTest, FreeStopsARunningSearch) {
  LoopbackPeer peer(*group_, AnswerSearch({{DiscoveryReply(kConverterMac, "x")}}));
  FakeWindow window;
  AddpContext* context = AddpInit(kAddpMagic);
  ASSERT_EQ(AddpStartSearch(context, window.handle(), kSearchMessage, 0), 0);
  ASSERT_TRUE(window.WaitForPostsBeyond(0, 10s));
  auto started = std::chrono::steady_clock::now();
  AddpFree(context);  // its waiting record is freed with it (the leak checker watches)
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(AddpGetDeviceCount(context), -1);
}

// kt4ctl's reading thread keeps at most its capacity of datagrams in memory, counting those its owner was
// handed and still holds: beyond that each one is dropped and counted, until the owner asks again.
TEST(Receiver, ItsBoundCountsTheDatagramsItsOwnerHolds) {
  const net::Ipv4 loopback = *net::ParseIpv4("127.0.0.1");
  std::optional<net::UdpSocket> socket = net::UdpSocket::OpenOnInterface(loopback, 1);
  std::optional<net::UdpSocket> sender = net::UdpSocket::OpenOnInterface(loopback, 1);
  ASSERT_TRUE(socket && sender);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const Bytes datagram = DiscoveryReply(kConverterMac, "x");
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(sender->SendTo(loopback, ntohs(bound.sin_port), datagram));
    }
  };
  addp::Receiver receiver(4);
  receiver.Watch(*socket);
  ASSERT_TRUE(receiver.Start());
  std::vector<addp::Receiver::Datagram> held;
  send(4);
  ASSERT_EQ(receiver.Take(held), 4);
  send(3);
  const auto limit = std::chrono::steady_clock::now() + 20s;  // guards the test only
  while (receiver.Overflowed(0) < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(receiver.Overflowed(0), 3u) << "four are held: no room for more";
  EXPECT_EQ(receiver.Take(held), 0);
  send(4);
  EXPECT_EQ(receiver.Take(held), 4) << "room again once the owner holds none";
  EXPECT_EQ(receiver.Overflowed(0), 3u);
}

}  // namespace
}  // namespace kt4::tests
