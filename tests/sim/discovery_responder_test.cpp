/*
 * Runs a responder that plays network device-port converters and checks, over real UDP sockets,
 * what it sends, records and changes. Requests are assembled byte by byte and replies parsed here,
 * so an encoding mistake in the responder cannot cancel itself out in the test. The fixture starts
 * a responder on a system-chosen port, sends requests to the multicast group from a client on
 * loopback, collects the datagrams and walks them into fields. Collecting first settles the shared
 * clock service, which lets a test assert that nothing came without sleeping. The cases cover
 * discovery, configuration, reboot silence, faults, malformed input, start and stop, and bursts.
 */
#include "sim/discovery_responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "tests/support/loopback.h"

namespace kt4::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using wire::Code;

// ---- A small client of our own: requests written out from the protocol tables, replies walked by hand.

Bytes Header(std::uint16_t type, std::size_t payload_length) {
  // Eight bytes in front of the payload: four of magic, then type and payload length, each with
  // the high byte first. The casts keep the low 16 bits of the length, so a payload above 65535
  // bytes would be announced wrongly.
  return {'D',
          'I',
          'G',
          'I',
          static_cast<std::uint8_t>(type >> 8),
          static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(payload_length >> 8),
          static_cast<std::uint8_t>(payload_length)};
}

void Append(Bytes& out, const Mac& mac) {
  out.insert(out.end(), mac.begin(), mac.end());
}
void Append(Bytes& out, Ipv4 address) {
  auto o = Octets(address);
  out.insert(out.end(), o.begin(), o.end());
}
void AppendPassword(Bytes& out, const std::string& password) {
  // The length takes a single byte, so a password must stay within 255 characters for the request
  // to be consistent. An empty one is just a zero byte.
  out.push_back(static_cast<std::uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
}

Bytes DiscoveryRequest(const Mac& target) {
  Bytes out = Header(1, 6);
  Append(out, target);
  return out;
}

Bytes StaticRequest(const Mac& target, Ipv4 ip, Ipv4 mask, Ipv4 gateway, const std::string& password) {
  // The 19 fixed bytes are three addresses of 4, the MAC of 6 and the password's length byte. With
  // "secret" the payload is 25 bytes and the datagram 33.
  Bytes out = Header(3, 19 + password.size());
  Append(out, ip);
  Append(out, mask);
  Append(out, gateway);
  Append(out, target);
  AppendPassword(out, password);
  return out;
}

Bytes RebootRequest(const Mac& target, const std::string& password) {
  // Six bytes of MAC and the password's length byte make 7. That length byte therefore sits at
  // offset 8 + 6 = 14 of the datagram, the offset the garbage test overwrites.
  Bytes out = Header(5, 7 + password.size());
  Append(out, target);
  AppendPassword(out, password);
  return out;
}

Bytes DhcpRequest(const Mac& target, std::uint8_t flag, const std::string& password) {
  // Flag, MAC and password length make 8. Unlike the other requests, something stands in front of
  // the MAC here, so the target starts at offset 9.
  Bytes out = Header(7, 8 + password.size());
  out.push_back(flag);
  Append(out, target);
  AppendPassword(out, password);
  return out;
}

// A datagram as Walk took it apart. Size is what arrived and payload_length is what the header
// claims; they are kept apart so that tests can compare them and notice a reply that was cut. The
// accessors add a test failure when a field is missing and then carry on with zeros, so a bad
// reply gives failures and not a crash.
struct Reply {
  std::size_t size = 0;
  std::uint32_t magic = 0;
  std::uint16_t type = 0;
  std::uint16_t payload_length = 0;
  std::vector<std::pair<std::uint8_t, Bytes>> fields;  // the fields that fit whole
  bool ends_inside_a_field = false;                    // a field starts but the datagram ends in it

  const Bytes* Find(Code code) const {
    // Fields are kept in wire order and the first match wins, so a repeated code yields its first
    // value.
    for (const auto& [c, value] : fields) {
      if (c == static_cast<std::uint8_t>(code)) {
        return &value;
      }
    }
    return nullptr;
  }
  bool Has(Code code) const { return Find(code) != nullptr; }
  // The value of a field the reply must carry; a missing field fails the test and reads as empty.
  const Bytes& Value(Code code, std::size_t at_least = 0) const {
    // Eight zero bytes, because callers read the result without checking it again: MacValue copies
    // six and Address indexes four. It is static since a reference to it is returned.
    static const Bytes kNone(8, 0);
    const Bytes* v = Find(code);
    // A field that is present but too short counts as missing. MacValue asks for 6 bytes, so the
    // five-byte MAC of a malformed reply has to be read through Value without a minimum.
    if (v == nullptr || v->size() < at_least) {
      ADD_FAILURE() << "reply lacks field " << static_cast<int>(code) << " of at least " << at_least
                    << " bytes";
      return kNone;
    }
    return *v;
  }
  std::uint32_t Number(Code code) const {
    std::uint32_t n = 0;
    for (std::uint8_t b : Value(code)) {
      // Folds the bytes with the highest first, for any field width: 00 00 12 34 becomes 0x1234,
      // and a one-byte field is its own value. Beyond four bytes only the last four would remain.
      n = n << 8 | b;
    }
    return n;
  }
  std::string Text(Code code) const {
    const Bytes& v = Value(code);
    return {v.begin(), v.end()};
  }
  Mac MacValue() const {
    Mac mac{};
    std::copy_n(Value(Code::kMac, 6).begin(), 6, mac.begin());
    return mac;
  }
  Ipv4 Address(Code code) const {
    const Bytes& v = Value(code, 4);
    return MakeIpv4(v[0], v[1], v[2], v[3]);
  }
};

// Reads the header, then steps through fields made of a code byte, a length byte and the value. It
// trusts the real size and not the header's payload length, so a cut reply still gives up the
// fields that came whole. Anything below 8 bytes returns with only its size set.
Reply Walk(const Bytes& d) {
  Reply r;
  r.size = d.size();
  if (d.size() < 8) {
    return r;
  }
  r.magic = std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
  r.type = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
  r.payload_length = static_cast<std::uint16_t>(d[6] << 8 | d[7]);
  std::size_t at = 8;
  while (at < d.size()) {
    // The first half must be tested first: it makes sure the length byte exists before the second
    // half reads it. A lone code byte at the end stops here, and so does a value of 6 bytes of
    // which only 4 arrived.
    if (at + 2 > d.size() || at + 2 + d[at + 1] > d.size()) {
      r.ends_inside_a_field = true;
      break;
    }
    r.fields.emplace_back(d[at], Bytes(d.begin() + at + 2, d.begin() + at + 2 + d[at + 1]));
    // Moves past code, length and value. Even an empty field advances by 2, so the loop ends on
    // every input.
    at += 2 + d[at + 1];
  }
  return r;
}

// A UDP socket bound to one local address that sends to the multicast group and receives the
// unicast answers. It owns the descriptor, which is why copying is deleted: two copies would close
// the same one.
class Client {
 public:
  explicit Client(Ipv4 local = kLoopback, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    // The size is only a request, and the kernel may grant less. A caller that depends on it has
    // to ask ReceiveBuffer.
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // An Ipv4 goes into s_addr without conversion, so the type holds addresses in network byte
    // order. Ports are kept in host order and converted at the socket calls.
    addr.sin_addr.s_addr = local;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Without this the routing table would choose the interface for multicast, and requests could
    // leave through a real network card and miss loopback.
    in_addr interface { local };
    EXPECT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface), 0);
    // The bind asked for port 0, so the kernel picked a free one. It is read back because tests
    // compare it with the source port the responder recorded.
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint16_t port() const { return port_; }

  void Send(const Bytes& bytes, std::uint16_t to_port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kMulticastGroup;
    to.sin_port = htons(to_port);
    // A UDP send takes the datagram whole or fails, and an empty one returns 0, which equals its
    // size. A failed assertion leaves only this function, and the test goes on to its next line.
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }

  // Every datagram waiting now, without waiting for more.
  std::vector<Bytes> Waiting() {
    std::vector<Bytes> got;
    for (;;) {
      // Larger than any UDP payload over IPv4, so an oversize reply is received whole and its true
      // length can be checked.
      Bytes buffer(65536);
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      // Normally this means the queue is empty. A result of 0 is not the end but an empty
      // datagram, and it is kept as an empty entry.
      if (n < 0) {
        return got;
      }
      buffer.resize(static_cast<std::size_t>(n));
      got.push_back(std::move(buffer));
    }
  }

  // The receive buffer the kernel granted, as it accounts it.
  int ReceiveBuffer() const {
    int granted = 0;
    socklen_t length = sizeof granted;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    return granted;
  }

  // The replies to what was sent so far. The responders of this process are settled first: they have then
  // handled every request that reached them and sent every reply due, so the extras are here too and no
  // grace period is needed. Replies still to come (a delay in real time) are waited for until `expected`
  // arrived or `timeout` passed, a bound that only a hang reaches.
  std::vector<Bytes> Collect(std::size_t expected, std::chrono::milliseconds timeout = 10000ms) {
    std::vector<Bytes> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Settling again on each pass lets replies that became due since the last one go out before
      // the socket is drained.
      clock::Settle();
      for (;;) {
        Bytes buffer(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
          break;
        }
        buffer.resize(static_cast<std::size_t>(n));
        got.push_back(std::move(buffer));
        // Only the newest datagram's source is kept, and only Collect records it; Waiting leaves
        // these two fields alone.
        last_from_ = from.sin_addr.s_addr;
        last_from_port_ = ntohs(from.sin_port);
      }
      // Checked after the drain, so one full settle and drain happens even with `expected` at 0,
      // which is how tests prove silence. More than `expected` may come back, so callers compare
      // the exact count to catch extras.
      if (got.size() >= expected || std::chrono::steady_clock::now() >= deadline) {
        return got;
      }
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }

  Ipv4 last_from() const { return last_from_; }
  std::uint16_t last_from_port() const { return last_from_port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Ipv4 last_from_ = 0;
  std::uint16_t last_from_port_ = 0;
};

// ---- Fixture: a responder on the test's private port with a few converters.

const Mac kFirst{0x00, 0x40, 0x9d, 0x01, 0x02, 0x03};

// The converter whose every reported value the tests know. The RealPort number 0x1234 has two
// different bytes, so a swapped byte order would show. DHCP starts on, which lets a test see a
// request that turns it off. The device name is left at its default, and the first test expects
// that default on the wire.
Converter Detailed() {
  Converter c;
  c.mac = kFirst;
  c.ip = MakeIpv4(192, 168, 7, 20);
  c.netmask = MakeIpv4(255, 255, 255, 0);
  c.gateway = MakeIpv4(192, 168, 7, 1);
  c.dns = MakeIpv4(192, 168, 7, 2);
  c.dhcp = true;
  c.network_name = "hall";
  c.domain = "plant.local";
  c.firmware = "Version 82000856_K1";
  c.realport_port = 0x1234;
  c.hw_type = 0x48;
  c.hw_revision = 3;
  c.port_count = 1;
  c.password = "secret";
  return c;
}

class DiscoveryResponderTest : public ::testing::Test {
 protected:
  // Some tests switch the clock service to virtual time. GoogleTest calls this before the
  // fixture's members are destroyed, so a responder left in responder_ still exists at this point.
  void TearDown() override { clock::SetSpeedup(1); }

  // Starts a responder on a port of the system's choosing with the detailed converter followed by
  // `generated` generated ones.
  void StartWith(std::size_t generated, RebootSilence silence = {}) {
    ResponderOptions options;
    options.port = 0;
    options.converters = GenerateConverters(generated);
    // Inserted in front, so index 0 is the detailed converter and the generated ones start at
    // index 1. Tests rely on this when they take Converters()[1] or [2].
    options.converters.insert(options.converters.begin(), Detailed());
    options.reboot_silence = silence;
    responder_ = std::make_unique<DiscoveryResponder>(std::move(options));
    std::string error;
    ASSERT_TRUE(responder_->Start(&error)) << error;
    // Port 0 in the options lets the system choose, so the number exists only after a successful
    // start. Requests sent before this line would have no valid destination port.
    port_ = responder_->Port();
    ASSERT_NE(port_, 0);
  }

  // Sends one request and collects the replies.
  std::vector<Reply> Exchange(const Bytes& request, std::size_t expected) {
    client_.Send(request, port_);
    std::vector<Reply> replies;
    // With `expected` at 0 this still settles and drains once, so an empty result means that no
    // reply was sent for the request.
    for (const Bytes& d : client_.Collect(expected)) {
      replies.push_back(Walk(d));
    }
    return replies;
  }

  Reply Discover(const Mac& mac) {
    auto replies = Exchange(DiscoveryRequest(mac), 1);
    EXPECT_EQ(replies.size(), 1u);
    // The check above does not stop the test, so an empty list must not reach front(). The blank
    // Reply then fails the caller's own field checks.
    return replies.empty() ? Reply{} : replies.front();
  }

  std::uint16_t port_ = 0;
  Client client_;
  // Declared after client_ and therefore destroyed before it: the responder is gone before the
  // socket it answers to is closed.
  std::unique_ptr<DiscoveryResponder> responder_;
};

TEST_F(DiscoveryResponderTest, BroadcastDiscoveryGetsOneReplyPerConverterWithItsFields) {
  StartWith(2);
  auto replies = Exchange(DiscoveryRequest(kEveryConverter), 3);
  ASSERT_EQ(replies.size(), 3u);
  // Unicast from the group's port to the request's source.
  EXPECT_EQ(client_.last_from(), kLoopback);
  EXPECT_EQ(client_.last_from_port(), port_);

  std::set<Mac> macs;
  for (const Reply& r : replies) {
    // The four ASCII magic bytes read with the highest first: 0x44, 0x49, 0x47, 0x49.
    EXPECT_EQ(r.magic, 0x44494749u);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.size, 8u + r.payload_length);
    EXPECT_FALSE(r.ends_inside_a_field);
    macs.insert(r.MacValue());
  }
  // Three replies alone could be one converter answering three times; three distinct MACs rule
  // that out.
  EXPECT_EQ(macs.size(), 3u);

  // Taking the first reply as the detailed converter's relies on replies leaving in the order of
  // the converter list.
  const Reply& r = replies.front();
  EXPECT_EQ(r.MacValue(), kFirst);
  EXPECT_EQ(r.Address(Code::kIp), MakeIpv4(192, 168, 7, 20));
  EXPECT_EQ(r.Address(Code::kNetmask), MakeIpv4(255, 255, 255, 0));
  EXPECT_EQ(r.Address(Code::kGateway), MakeIpv4(192, 168, 7, 1));
  EXPECT_EQ(r.Address(Code::kDns), MakeIpv4(192, 168, 7, 2));
  EXPECT_EQ(r.Number(Code::kDhcp), 1u);
  EXPECT_EQ(r.Text(Code::kNetworkName), "hall");
  EXPECT_EQ(r.Text(Code::kDomain), "plant.local");
  EXPECT_EQ(r.Number(Code::kHwType), 0x48u);
  EXPECT_EQ(r.Number(Code::kHwRevision), 3u);
  EXPECT_EQ(r.Text(Code::kFirmware), "Version 82000856_K1");
  EXPECT_EQ(r.Text(Code::kDeviceName), "Digi Connect ME");
  EXPECT_EQ(r.Value(Code::kRealPort).size(), 4u);
  EXPECT_EQ(r.Number(Code::kRealPort), 0x1234u);
  EXPECT_EQ(r.Number(Code::kPortCount), 1u);
  // Result fields belong to the answers to configuration and reboot requests, and a discovery
  // reply must not carry them.
  for (Code absent : {Code::kResultFlag, Code::kResultMessage, Code::kErrorCode}) {
    EXPECT_FALSE(r.Has(absent));
  }
}

TEST_F(DiscoveryResponderTest, DiscoveryForOneMacGetsOnlyThatConverter) {
  StartWith(3);
  const Converter third = responder_->Converters()[2];
  auto replies = Exchange(DiscoveryRequest(third.mac), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].MacValue(), third.mac);
  EXPECT_EQ(replies[0].Address(Code::kIp), third.ip);

  // A MAC that no converter has gets no answer at all, not an error reply.
  EXPECT_TRUE(Exchange(DiscoveryRequest({0x00, 0x40, 0x9d, 0xee, 0xee, 0xee}), 0).empty());
}

TEST_F(DiscoveryResponderTest, ReportsOnlyTheFieldsItIsToldTo) {
  StartWith(0);
  Converter c = Detailed();
  // Starts from the full discovery set and takes out two codes. The two checks for fields still
  // present make sure that the rest was not lost with them.
  c.reported = FieldSet::Discovery().Without(Code::kDeviceName).Without(Code::kDhcp);
  ASSERT_TRUE(responder_->ReplaceConverter(c));
  Reply r = Discover(kFirst);
  EXPECT_FALSE(r.Has(Code::kDeviceName));
  EXPECT_FALSE(r.Has(Code::kDhcp));
  EXPECT_TRUE(r.Has(Code::kHwType));
  EXPECT_TRUE(r.Has(Code::kPortCount));
}

TEST_F(DiscoveryResponderTest, WrongPasswordIsRefusedAndChangesNothing) {
  StartWith(1);
  // A copy, not a pointer into the responder, so later changes there cannot alter what the loop
  // compares with.
  const Converter before = *responder_->FindConverter(kFirst);
  struct Case {
    const char* name;
    Bytes request;
    std::uint16_t reply_type;
  };
  // Three ways to be wrong: another word, a prefix one character short and an empty password. Each
  // request would change something visible if it were accepted: the addresses, DHCP from on to
  // off, or the reboot silence. Each reply type is the request type plus one, so 3 gives 4.
  const Case cases[] = {
      {"static",
       StaticRequest(kFirst, MakeIpv4(10, 1, 1, 1), MakeIpv4(255, 0, 0, 0), MakeIpv4(10, 1, 1, 254), "wrong"),
       4},
      {"DHCP", DhcpRequest(kFirst, 0, "secre"), 8},
      {"reboot", RebootRequest(kFirst, ""), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = Exchange(c.request, 1);
    ASSERT_EQ(replies.size(), 1u);
    const Reply& r = replies[0];
    EXPECT_EQ(r.type, c.reply_type);
    EXPECT_EQ(r.MacValue(), kFirst);
    EXPECT_EQ(r.Number(Code::kResultFlag), 1u);
    EXPECT_NE(r.Number(Code::kErrorCode), 0u);
    EXPECT_EQ(r.Text(Code::kResultMessage), "Authentication Failure");

    const Converter now = *responder_->FindConverter(kFirst);
    EXPECT_EQ(now.ip, before.ip);
    EXPECT_EQ(now.netmask, before.netmask);
    EXPECT_EQ(now.gateway, before.gateway);
    EXPECT_EQ(now.dhcp, before.dhcp);
    EXPECT_FALSE(responder_->IsSilent(kFirst));
  }
  // Still answering with the old settings: the refused reboot did not silence it.
  Reply r = Discover(kFirst);
  EXPECT_EQ(r.Address(Code::kIp), before.ip);
  EXPECT_EQ(r.Number(Code::kDhcp), 1u);
}

TEST_F(DiscoveryResponderTest, AcceptedConfigurationShowsInTheNextDiscovery) {
  StartWith(1);
  const Converter other = responder_->Converters()[1];

  auto replies = Exchange(
      StaticRequest(kFirst, MakeIpv4(10, 1, 2, 3), MakeIpv4(255, 255, 0, 0), MakeIpv4(10, 1, 0, 1), "secret"),
      1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 4);
  EXPECT_EQ(replies[0].MacValue(), kFirst);
  EXPECT_EQ(replies[0].Number(Code::kResultFlag), 0u);
  EXPECT_EQ(replies[0].Text(Code::kResultMessage), "Operation Successful");

  Reply r = Discover(kFirst);
  EXPECT_EQ(r.Address(Code::kIp), MakeIpv4(10, 1, 2, 3));
  EXPECT_EQ(r.Address(Code::kNetmask), MakeIpv4(255, 255, 0, 0));
  EXPECT_EQ(r.Address(Code::kGateway), MakeIpv4(10, 1, 0, 1));
  EXPECT_EQ(r.Number(Code::kDhcp), 0u);  // a static address turns DHCP off

  // The static address has just turned DHCP off, so reading 1 afterwards can only come from this
  // request.
  replies = Exchange(DhcpRequest(kFirst, 1, "secret"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 8);
  EXPECT_EQ(replies[0].Number(Code::kResultFlag), 0u);
  EXPECT_EQ(Discover(kFirst).Number(Code::kDhcp), 1u);
  EXPECT_TRUE(responder_->FindConverter(kFirst)->dhcp);

  // The other converter was not addressed and kept its settings.
  EXPECT_EQ(responder_->FindConverter(other.mac)->ip, other.ip);
}

TEST_F(DiscoveryResponderTest, RequestsForNobodyOrForEveryoneGetNoConfigurationReply) {
  StartWith(1);
  const Mac nobody{0x00, 0x40, 0x9d, 0xee, 0xee, 0xee};
  // The password is correct in both rounds, so the target alone decides. The address for every
  // converter works for discovery but must not reboot or reconfigure them all at once.
  for (const Mac& target : {nobody, kEveryConverter}) {
    EXPECT_TRUE(Exchange(RebootRequest(target, "secret"), 0).empty());
    EXPECT_TRUE(Exchange(DhcpRequest(target, 1, "secret"), 0).empty());
  }
  EXPECT_FALSE(responder_->IsSilent(kFirst));
}

TEST_F(DiscoveryResponderTest, RebootSilenceByCountOfRequests) {
  // Zero duration and a count of 2: the silence ends by missed requests and not by time.
  StartWith(1, RebootSilence{clock::Duration::zero(), 2});
  const Mac other = responder_->Converters()[1].mac;

  auto replies = Exchange(RebootRequest(kFirst, "secret"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 6);
  EXPECT_EQ(replies[0].Number(Code::kResultFlag), 0u);
  EXPECT_TRUE(responder_->IsSilent(kFirst));

  // A request for someone else does not count; the two addressed to it pass unanswered.
  EXPECT_EQ(Exchange(DiscoveryRequest(other), 1).size(), 1u);
  EXPECT_TRUE(Exchange(DiscoveryRequest(kFirst), 0).empty());
  // A broadcast counts as addressed to the silent converter as well. The count goes from 1 to 2
  // here, and the silence is over once this request has passed, although the request itself still
  // gets no answer from it.
  auto everyone = Exchange(DiscoveryRequest(kEveryConverter), 1);
  ASSERT_EQ(everyone.size(), 1u);
  EXPECT_EQ(everyone[0].MacValue(), other);

  EXPECT_FALSE(responder_->IsSilent(kFirst));
  EXPECT_EQ(Discover(kFirst).MacValue(), kFirst);
}

TEST_F(DiscoveryResponderTest, RebootSilenceByTimeFollowsTheClockService) {
  clock::UseVirtualTime(true);
  // The count is 0 here, so only the 20 seconds matter. The unanswered discovery at 19999 ms must
  // not shorten them.
  StartWith(0, RebootSilence{20s, 0});
  // Sent and settled: in virtual time the replies due by now are there at once.
  auto exchange = [&](const Bytes& request) {
    client_.Send(request, port_);
    clock::Settle();
    return client_.Waiting();
  };
  ASSERT_EQ(exchange(RebootRequest(kFirst, "secret")).size(), 1u);
  clock::Sleep(19999ms);
  EXPECT_TRUE(responder_->IsSilent(kFirst));
  EXPECT_TRUE(exchange(DiscoveryRequest(kFirst)).empty());
  // 19999 ms plus 1 ms is exactly 20 s, and at that instant the converter already answers: the end
  // of the silence is not part of it.
  clock::Sleep(1ms);
  EXPECT_FALSE(responder_->IsSilent(kFirst));
  auto replies = exchange(DiscoveryRequest(kFirst));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Walk(replies[0]).MacValue(), kFirst);
}

TEST_F(DiscoveryResponderTest, SettlingHandlesWhatArrivedAndSendsWhatIsDue) {
  clock::UseVirtualTime(true);
  StartWith(2);
  responder_->SetReplyDelay(300ms);
  // Fifty requests are queued without any wait between them, so the count after a single settle
  // shows that settling empties the whole socket and does not stop after one datagram.
  for (int i = 0; i < 50; ++i) {
    client_.Send(DiscoveryRequest(kFirst), port_);
  }
  clock::Settle();
  EXPECT_EQ(responder_->RequestCount(), 50u) << "every datagram that reached the responder is handled";
  EXPECT_TRUE(client_.Waiting().empty()) << "nothing is due yet";
  clock::Sleep(299ms);
  clock::Settle();
  EXPECT_TRUE(client_.Waiting().empty());
  // 299 ms plus 1 ms reaches the delay of 300 ms exactly, and a reply is due at that instant.
  // Virtual time does not move between the sends, so all fifty fall due together.
  clock::Sleep(1ms);
  clock::Settle();
  EXPECT_EQ(client_.Waiting().size(), 50u);

  // Gone, it is no longer settled (the address sanitizer would see a settle reach freed memory).
  responder_.reset();
  clock::Settle();
}

// What each fault puts on the wire for one discovery reply of the detailed converter.
TEST_F(DiscoveryResponderTest, EachFaultProducesTheBytesItPromises) {
  struct Case {
    FaultKind kind;
    std::size_t datagrams;
    std::function<void(const std::vector<Bytes>&)> check;
  };
  const Case cases[] = {
      {FaultKind::kDrop, 0, [](const std::vector<Bytes>&) {}},
      {FaultKind::kDuplicate, 2,
       [](const std::vector<Bytes>& d) {
         // Indexing is allowed because the loop checks the number of datagrams before it calls the
         // check.
         EXPECT_EQ(d[0], d[1]);
         EXPECT_EQ(Walk(d[0]).MacValue(), kFirst);
       }},
      {FaultKind::kWrongType, 1,
       [](const std::vector<Bytes>& d) {
         Reply r = Walk(d[0]);
         EXPECT_EQ(r.type, 4);
         EXPECT_EQ(r.MacValue(), kFirst);
       }},
      {FaultKind::kForeignMac, 1,
       [](const std::vector<Bytes>& d) {
         Reply r = Walk(d[0]);
         EXPECT_EQ(r.type, 2);
         ASSERT_EQ(r.Value(Code::kMac).size(), 6u);
         // Only the MAC is replaced; the IP address below is still that of the converter asked
         // for.
         EXPECT_NE(r.MacValue(), kFirst);
         EXPECT_EQ(r.Address(Code::kIp), MakeIpv4(192, 168, 7, 20));
       }},
      {FaultKind::kMalformedField, 1,
       [](const std::vector<Bytes>& d) {
         Reply r = Walk(d[0]);
         EXPECT_EQ(r.size, 8u + r.payload_length);
         ASSERT_TRUE(r.Has(Code::kMac));
         // The MAC's length byte says 5 and five bytes follow, so the fields after it can still be
         // found. That is why the IP field is expected, and why MacValue, which wants 6 bytes, is
         // not used.
         EXPECT_EQ(r.Value(Code::kMac).size(), 5u);
         EXPECT_TRUE(r.Has(Code::kIp));
       }},
      {FaultKind::kTruncated, 1,
       [](const std::vector<Bytes>& d) {
         Reply r = Walk(d[0]);
         // The header still announces the full payload, so the cut shows both in the size and in
         // the unfinished last field.
         EXPECT_LT(r.size, 8u + r.payload_length);
         EXPECT_TRUE(r.ends_inside_a_field);
         EXPECT_EQ(r.MacValue(), kFirst);
       }},
      {FaultKind::kOversize, 1,
       [](const std::vector<Bytes>& d) {
         Reply r = Walk(d[0]);
         EXPECT_EQ(r.size, kOversizeLength);
         EXPECT_GT(r.size, 1456u);
         // The length in the header agrees with the size: the reply is too long but consistent,
         // with the extra bytes in a proper field.
         EXPECT_EQ(r.size, 8u + r.payload_length);
         EXPECT_FALSE(r.ends_inside_a_field);
         EXPECT_EQ(r.MacValue(), kFirst);
         EXPECT_TRUE(r.Has(Code::kExtendedRaw));
       }},
  };
  StartWith(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The 1 limits the fault to a single reply, which the discovery after the check relies on. The
    // last member is a delay and stays empty for these kinds.
    ASSERT_TRUE(responder_->InjectFault(kFirst, Fault{c.kind, 1, {}}));
    auto spoiled = client_.Collect(0);  // nothing left over from the case before
    ASSERT_TRUE(spoiled.empty());
    client_.Send(DiscoveryRequest(kFirst), port_);
    spoiled = client_.Collect(c.datagrams);
    ASSERT_EQ(spoiled.size(), c.datagrams);
    c.check(spoiled);
    // One reply spoiled, the next one clean again.
    Reply clean = Discover(kFirst);
    EXPECT_EQ(clean.size, 8u + clean.payload_length);
    EXPECT_EQ(clean.MacValue(), kFirst);
    EXPECT_EQ(clean.type, 2);
  }
}

TEST_F(DiscoveryResponderTest, DelayFaultHoldsTheReplyBack) {
  StartWith(0);
  ASSERT_TRUE(responder_->InjectFault(kFirst, Fault{FaultKind::kDelay, 1, 300ms}));
  const auto start = std::chrono::steady_clock::now();
  Reply r = Discover(kFirst);
  EXPECT_EQ(r.MacValue(), kFirst);
  // Real time is used here, so only the lower bound is checked; a loaded machine may take longer.
  // The start is read before the request is sent, so the measured span cannot be shorter than the
  // delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(DiscoveryResponderTest, FaultsSpoilTheReplyButNotTheAction) {
  StartWith(0, RebootSilence{clock::Duration::zero(), 1});
  // Without a MAC the fault is common to all converters. Here it turns the type of a static reply
  // from 4 into 2, while the address is still taken over.
  responder_->InjectFault(Fault{FaultKind::kWrongType, 1, {}});
  auto replies =
      Exchange(StaticRequest(kFirst, MakeIpv4(10, 9, 9, 9), MakeIpv4(255, 0, 0, 0), 0, "secret"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 2);
  EXPECT_EQ(replies[0].Number(Code::kResultFlag), 0u);
  EXPECT_EQ(responder_->FindConverter(kFirst)->ip, MakeIpv4(10, 9, 9, 9));

  responder_->InjectFault(Fault{FaultKind::kCutBeforeResult, 1, {}});
  replies = Exchange(DhcpRequest(kFirst, 1, "secret"), 1);
  ASSERT_EQ(replies.size(), 1u);
  // The datagram stops right after the code byte of the result flag. Walk finds no room for a
  // length byte there and reports an unfinished field without listing it.
  EXPECT_TRUE(replies[0].ends_inside_a_field);
  EXPECT_TRUE(replies[0].Has(Code::kMac));
  EXPECT_FALSE(replies[0].Has(Code::kResultFlag));  // only its code byte came
  // The static request above turned DHCP off, so seeing it on proves that the request was carried
  // out despite the cut reply.
  EXPECT_TRUE(responder_->FindConverter(kFirst)->dhcp);

  responder_->InjectFault(Fault{FaultKind::kTruncated, 1, {}});
  replies = Exchange(RebootRequest(kFirst, "secret"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ends_inside_a_field);
  EXPECT_FALSE(replies[0].Has(Code::kResultMessage));  // the last field is the one cut
  EXPECT_TRUE(responder_->IsSilent(kFirst));
}

TEST_F(DiscoveryResponderTest, FaultScopeAndDuration) {
  StartWith(2);
  const auto all = responder_->Converters();

  // A common fault for the next two replies spoils the first two converters' replies only.
  responder_->InjectFault(Fault{FaultKind::kDrop, 2, {}});
  auto replies = Exchange(DiscoveryRequest(kEveryConverter), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].MacValue(), all[2].mac);
  EXPECT_EQ(Exchange(DiscoveryRequest(kEveryConverter), 3).size(), 3u);

  // A converter's own fault goes before the common one, and a permanent one stays until cleared.
  responder_->InjectFault(Fault{FaultKind::kDrop, std::nullopt, {}});
  ASSERT_TRUE(responder_->InjectFault(all[1].mac, Fault{FaultKind::kDuplicate, std::nullopt, {}}));
  for (int round = 0; round < 2; ++round) {
    replies = Exchange(DiscoveryRequest(kEveryConverter), 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].MacValue(), all[1].mac);
    EXPECT_EQ(replies[1].MacValue(), all[1].mac);
  }
  responder_->ClearFaults();
  EXPECT_EQ(Exchange(DiscoveryRequest(kEveryConverter), 3).size(), 3u);
  EXPECT_FALSE(responder_->InjectFault({0x00, 0x40, 0x9d, 0xee, 0xee, 0xee}, Fault{}));
}

// A converter that is switched off hears nothing: it answers no request of any kind, changes nothing and
// does not restart; the requests are still recorded. Switched on again, it answers as before.
TEST_F(DiscoveryResponderTest, ASwitchedOffConverterNeitherAnswersNorActs) {
  StartWith(1);
  const Mac other = responder_->Converters()[1].mac;
  ASSERT_TRUE(responder_->SetSwitchedOff(kFirst, true));
  EXPECT_FALSE(responder_->SetSwitchedOff({0x00, 0x40, 0x9d, 0xee, 0xee, 0xee}, true));
  // All carry the right password and would change something, so silence and unchanged settings can
  // only come from the converter being off.
  const Bytes requests[] = {DiscoveryRequest(kFirst),
                            StaticRequest(kFirst, MakeIpv4(10, 9, 9, 9), MakeIpv4(255, 0, 0, 0), 0, "secret"),
                            DhcpRequest(kFirst, 0, "secret"), RebootRequest(kFirst, "secret")};
  for (const Bytes& request : requests) {
    EXPECT_TRUE(Exchange(request, 0).empty());
  }
  const Converter unchanged = *responder_->FindConverter(kFirst);
  EXPECT_EQ(unchanged.ip, Detailed().ip);
  EXPECT_TRUE(unchanged.dhcp);
  EXPECT_TRUE(unchanged.switched_off);
  EXPECT_FALSE(responder_->IsSilent(kFirst)) << "it took no reboot";
  auto everyone = Exchange(DiscoveryRequest(kEveryConverter), 1);
  ASSERT_EQ(everyone.size(), 1u);
  EXPECT_EQ(everyone[0].MacValue(), other);
  // Four requests of the loop and the broadcast make 5. The call for an unknown MAC sent nothing.
  EXPECT_EQ(responder_->RequestCount(), 5u);

  ASSERT_TRUE(responder_->SetSwitchedOff(kFirst, false));
  EXPECT_EQ(Discover(kFirst).MacValue(), kFirst);
}

TEST_F(DiscoveryResponderTest, GarbageIsRecordedAndIgnored) {
  StartWith(1);
  Bytes wrong_magic = DiscoveryRequest(kFirst);
  // Each variant breaks one thing in an otherwise valid request. Offset 3 is the last magic byte,
  // 7 the low byte of the payload length (200 claimed, 6 present), 14 the password length (255
  // claimed, 6 present) and 5 the low byte of the type, which becomes a reply type.
  wrong_magic[3] = 'X';
  Bytes long_payload_claim = DiscoveryRequest(kFirst);
  long_payload_claim[7] = 200;
  Bytes password_overrun = RebootRequest(kFirst, "secret");
  password_overrun[14] = 255;
  Bytes reply_type = DiscoveryRequest(kFirst);
  reply_type[5] = 2;
  const std::vector<Bytes> garbage = {
      {}, {'D', 'I', 'G'}, wrong_magic, long_payload_claim, password_overrun, reply_type, Bytes(2000, 0xff),
  };
  for (const Bytes& g : garbage) {
    client_.Send(g, port_);
  }
  ASSERT_TRUE(responder_->WaitForRequests(garbage.size(), 10000ms));
  EXPECT_TRUE(client_.Collect(0).empty());

  auto seen = responder_->Requests();
  ASSERT_EQ(seen.size(), garbage.size());
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    // Compared by index, so the datagrams must be recorded whole and in the order they were sent,
    // including the empty one and the one of 2000 bytes.
    EXPECT_EQ(seen[i].bytes, garbage[i]) << i;
    EXPECT_FALSE(seen[i].well_formed) << i;
  }
  // The empty datagram has no type to read and is recorded with 0. Entry 5 has a complete header,
  // so its type 2 is kept even though it is no request.
  EXPECT_EQ(seen[0].type, 0);
  EXPECT_EQ(seen[5].type, 2);
  // Still alive and answering.
  EXPECT_EQ(Exchange(DiscoveryRequest(kEveryConverter), 2).size(), 2u);
}

TEST_F(DiscoveryResponderTest, RecordsEveryRequestWithItsSourceInArrivalOrder) {
  StartWith(0);
  Client second(MakeIpv4(127, 0, 0, 2));
  const Bytes request = DiscoveryRequest(kFirst);
  client_.Send(request, port_);
  // Waiting here fixes the order: the two clients use different sockets, and the second sends only
  // once the first request is recorded.
  ASSERT_TRUE(responder_->WaitForRequests(1, 10000ms));
  second.Send(request, port_);
  ASSERT_TRUE(responder_->WaitForRequests(2, 10000ms));
  // No third request is coming, so this must run into its timeout and report false.
  EXPECT_FALSE(responder_->WaitForRequests(3, 50ms));

  auto seen = responder_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].source_address, kLoopback);
  EXPECT_EQ(seen[0].source_port, client_.port());
  EXPECT_EQ(seen[1].source_address, MakeIpv4(127, 0, 0, 2));
  EXPECT_EQ(seen[1].source_port, second.port());
  for (const ReceivedRequest& r : seen) {
    EXPECT_EQ(r.bytes, request);
    EXPECT_EQ(r.type, 1);
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(r.target, kFirst);
  }
  // Each source gets its own answer.
  EXPECT_EQ(client_.Collect(1).size(), 1u);
  EXPECT_EQ(second.Collect(1).size(), 1u);
  EXPECT_EQ(responder_->RepliesSent(), 2u);

  responder_->ClearRequests();
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

TEST_F(DiscoveryResponderTest, StopEndsPromptlyAndDropsDelayedReplies) {
  StartWith(0);
  responder_->SetReplyDelay(10s);
  client_.Send(DiscoveryRequest(kFirst), port_);
  ASSERT_TRUE(responder_->WaitForRequests(1, 10000ms));

  const auto start = std::chrono::steady_clock::now();
  responder_->Stop();
  // Less than the reply delay, so Stop cannot have waited for the pending reply to fall due.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(responder_->Running());
  EXPECT_TRUE(client_.Collect(0).empty());

  // It can start again and keeps what the converters became.
  responder_->SetReplyDelay({});
  ASSERT_TRUE(responder_->Start());
  EXPECT_EQ(Discover(kFirst).MacValue(), kFirst);
}

TEST_F(DiscoveryResponderTest, StartRefusesATwiceStartAndSharedMacs) {
  StartWith(0);
  std::string error;
  EXPECT_FALSE(responder_->Start(&error));
  EXPECT_FALSE(error.empty());

  ResponderOptions options;
  options.port = 0;
  options.converters = {Detailed(), Detailed()};
  DiscoveryResponder twins(std::move(options));
  // Cleared so that the search below sees only the message of this second refusal, which must name
  // the shared MAC.
  error.clear();
  EXPECT_FALSE(twins.Start(&error));
  EXPECT_NE(error.find("00:40:9d:01:02:03"), std::string::npos);
  EXPECT_FALSE(responder_->AddConverter(Detailed()));
}

// Allowed, converters that share a MAC both answer a request for it, each from its own address (the
// second from 127.0.0.2: in a network of the test's own, with a client made there).
TEST_F(DiscoveryResponderTest, ConvertersMayShareAMacWhenAllowed) {
  // An empty string means success, anything else is the reason for skipping. The fixture's client_
  // was opened before this call, so the test makes its own client afterwards.
  if (const std::string why = kt4::tests::EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  Client client;
  ResponderOptions options;
  options.port = 0;
  Converter twin = Detailed();
  twin.ip = MakeIpv4(192, 168, 7, 99);
  twin.reply_from = MakeIpv4(127, 0, 0, 2);
  options.converters = {Detailed(), twin};
  options.allow_shared_macs = true;
  responder_ = std::make_unique<DiscoveryResponder>(std::move(options));
  std::string error;
  ASSERT_TRUE(responder_->Start(&error)) << error;
  port_ = responder_->Port();
  client.Send(DiscoveryRequest(kFirst), port_);
  const std::vector<Bytes> replies = client.Collect(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(Walk(replies[0]).Address(Code::kIp), Detailed().ip);
  EXPECT_EQ(Walk(replies[1]).Address(Code::kIp), twin.ip);
  // last_from holds the source of the last datagram collected, which is the twin's reply because
  // the order was checked above.
  EXPECT_EQ(client.last_from(), twin.reply_from) << "the second from its own address";
}

TEST_F(DiscoveryResponderTest, APortThatAnotherProgramHoldsIsRefusedClearly) {
  StartWith(0);
  kt4::tests::GroupSocket other_holder;
  // Two kinds of holder: a running responder and a plain socket from the test support code. The
  // message must name the port in both cases.
  for (std::uint16_t held : {port_, other_holder.port()}) {
    SCOPED_TRACE(held);
    ResponderOptions options;
    options.port = held;
    DiscoveryResponder second(std::move(options));
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("UDP port " + std::to_string(held) + " is held by another program"),
              std::string::npos)
        << error;
    EXPECT_FALSE(second.Running());
  }
  // The first one still has its port to itself and answers.
  EXPECT_EQ(Discover(kFirst).MacValue(), kFirst);
}

TEST_F(DiscoveryResponderTest, BurstOfRepliesToOneRequest) {
  Client big(kLoopback, 4 * 1024 * 1024);
  // A thousand when the kernel grants the 4 MB asked for; with a smaller rmem_max (Debian's default is
  // 208 KB) as many as the granted buffer holds even when nobody reads, at most 2 KB of accounting
  // each. Replies are about 150 bytes.
  const std::size_t burst = std::min<std::size_t>(1000, static_cast<std::size_t>(big.ReceiveBuffer()) / 2048);
  ResponderOptions options;
  options.port = 0;
  options.converters = GenerateConverters(burst);
  DiscoveryResponder responder(std::move(options));
  ASSERT_TRUE(responder.Start());
  big.Send(DiscoveryRequest(kEveryConverter), responder.Port());
  auto replies = big.Collect(burst);
  ASSERT_EQ(replies.size(), burst);
  std::set<Mac> macs;
  for (const Bytes& d : replies) {
    macs.insert(Walk(d).MacValue());
  }
  // As many distinct MACs as replies: none was lost and made up for by a duplicate.
  EXPECT_EQ(macs.size(), burst);
}

TEST(GenerateConverters, DistinctPlausibleAndRepeatable) {
  // More than the 254 last octets allowed below, so the addresses cannot be unique by their last
  // octet alone.
  const auto converters = GenerateConverters(600);
  ASSERT_EQ(converters.size(), 600u);
  std::set<Mac> macs;
  std::set<Ipv4> addresses;
  std::set<std::string> names;
  for (const Converter& c : converters) {
    EXPECT_EQ(c.mac[0], 0x00);
    EXPECT_EQ(c.mac[1], 0x40);
    EXPECT_EQ(c.mac[2], 0x9d);
    auto ip = Octets(c.ip);
    EXPECT_NE(ip[3], 0);
    EXPECT_NE(ip[3], 255);
    // Gateway and address lie in the same subnet. The mask is applied bit by bit, so the
    // comparison holds in any byte order.
    EXPECT_EQ(c.gateway & c.netmask, c.ip & c.netmask);
    EXPECT_EQ(c.device_name, "Digi Connect ME");
    EXPECT_EQ(c.password, kDefaultPassword);
    macs.insert(c.mac);
    addresses.insert(c.ip);
    names.insert(c.network_name);
  }
  EXPECT_EQ(macs.size(), 600u);
  EXPECT_EQ(addresses.size(), 600u);
  EXPECT_EQ(names.size(), 600u);
  EXPECT_EQ(converters[0].ip, MakeIpv4(10, 10, 0, 10));
  // A second run must give the same last MAC, so the generator may not depend on chance or on
  // state left by earlier calls.
  EXPECT_EQ(GenerateConverters(600)[599].mac, converters[599].mac);
}

}  // namespace
}  // namespace kt4::sim
