#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "tests/support/ipv4_text.h"
#include "tests/support/loopback.h"

namespace kt4::net {
namespace {

using namespace std::chrono_literals;

using tests::Address;

// Environment variables outlive a test, so TearDown sets the list back to loopback and removes the
// port, also after a failed assertion.
class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
    ::unsetenv("KT4_ADDP_PORT");
  }
};

// Each list against the addresses that LocalIpv4Addresses gives for it.
void ExpectInterfaces(const std::vector<std::pair<const char*, std::vector<std::string>>>& cases) {
  for (const auto& [list, texts] : cases) {
    SCOPED_TRACE(list);
    ::setenv("KT4_ADDP_INTERFACES", list, 1);
    std::vector<Ipv4> expected;
    for (const std::string& text : texts) {
      expected.push_back(Address(text.c_str()));
    }
    EXPECT_EQ(LocalIpv4Addresses(), expected);
  }
}

TEST_F(EnvironmentTest, InterfaceListOverride) {
  // An entry that cannot be used is dropped without spoiling its neighbours. An empty variable
  // gives no addresses at all; it does not fall back to the computer's interfaces as an unset one
  // does.
  ExpectInterfaces({
      {"127.0.0.1", {"127.0.0.1"}},
      {"bogus,127.0.0.1,,300.1.1.1", {"127.0.0.1"}},
      {" \t127.0.0.1\t ", {"127.0.0.1"}},
      {"", {}},
      // Blanks inside an entry are not dropped: this is no address, not 127.0.0.10.
      {"127.0.0.1 0", {}},
      // Not an address of this computer (192.0.2.0/24 is kept for documentation): a socket could not be
      // bound to it, and one such address used to leave the whole list without sockets.
      {"192.0.2.1", {}},
      {"127.0.0.1,192.0.2.1", {"127.0.0.1"}},
  });
}

// Several addresses, each once, in the list's order; 127.0.0.2 is a second address of the test's own
// network.
TEST_F(EnvironmentTest, InterfaceListOfSeveralAddresses) {
  if (const std::string why = tests::EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ExpectInterfaces({
      {"127.0.0.1,127.0.0.2", {"127.0.0.1", "127.0.0.2"}},
      {"127.0.0.2, 127.0.0.1,127.0.0.2", {"127.0.0.2", "127.0.0.1"}},
      {"127.0.0.1,192.0.2.1,127.0.0.2", {"127.0.0.1", "127.0.0.2"}},
  });
}

TEST(InterfaceList, EntriesAreTrimmedAndReadStrictly) {
  struct Case {
    std::string value;
    std::vector<std::string> addresses;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"", {}, {}},
      {" , ,\t", {}, {}},
      {"10.0.0.1", {"10.0.0.1"}, {}},
      {" 10.0.0.1 ,\t10.0.0.2\t", {"10.0.0.1", "10.0.0.2"}, {}},
      {"10.0.0.1,10.0.0.1", {"10.0.0.1"}, {}},
      {"192.168.1.1 0", {}, {"192.168.1.1 0"}},
      {"eth0, 10.0.0.1 ,010.0.0.1,10.0.0.256", {"10.0.0.1"}, {"eth0", "010.0.0.1", "10.0.0.256"}},
      {"10.0.0.1;10.0.0.2", {}, {"10.0.0.1;10.0.0.2"}},
      {std::string("10.0.0.1\0junk", 13), {}, {std::string("10.0.0.1\0junk", 13)}},
      {"10.0.0.1\n", {}, {"10.0.0.1\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    InterfaceList list = ParseInterfaceList(c.value);
    std::vector<std::string> addresses;
    for (Ipv4 address : list.addresses) {
      addresses.push_back(FormatIpv4(address));
    }
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(list.refused, c.refused);
  }
}

TEST_F(EnvironmentTest, ThePinnedListSaysWhatItCannotUse) {
  ::unsetenv("KT4_ADDP_INTERFACES");
  // An unset variable gives nullopt, meaning that no list is pinned, while one set to empty text
  // gives a value with no usable address and a problem that says so.
  EXPECT_EQ(CheckPinnedInterfaces(), std::nullopt);
  struct Case {
    const char* value;
    std::vector<std::string> usable;
    std::vector<std::string> problems;
  };
  // In the tests' C locale the programs speak Polish.
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1"}, {}},
      {"", {}, {"KT4_ADDP_INTERFACES: ustawiona, ale nie wskazuje żadnego adresu: nic nie jest wyszukiwane"}},
      {"127.0.0.1 0",
       {},
       {"KT4_ADDP_INTERFACES: \"127.0.0.1 0\" nie jest jednym adresem IPv4; pominięto",
        "KT4_ADDP_INTERFACES=\"127.0.0.1 0\" nie wskazuje żadnego użytecznego adresu IPv4: nic nie jest "
        "wyszukiwane"}},
      {"192.0.2.1, x\x1b[2J, 0.0.0.0, 127.0.0.1",
       {"127.0.0.1"},
       {"KT4_ADDP_INTERFACES: \"x?[2J\" nie jest jednym adresem IPv4; pominięto",
        "KT4_ADDP_INTERFACES: 192.0.2.1: Nie można przypisać żądanego adresu; pominięto",
        "KT4_ADDP_INTERFACES: 0.0.0.0: adres nieokreślony nie jest adresem własnym interfejsu (zapytania "
        "wychodziłyby z 0.0.0.0); pominięto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("KT4_ADDP_INTERFACES", c.value, 1);
    std::optional<PinnedInterfaces> pinned = CheckPinnedInterfaces();
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->value, c.value);
    std::vector<std::string> usable;
    for (Ipv4 address : pinned->usable) {
      usable.push_back(FormatIpv4(address));
    }
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(pinned->problems, c.problems);
  }
  EXPECT_EQ(BindError(Address("127.0.0.1")), 0);
  EXPECT_EQ(BindError(Address("192.0.2.1")), EADDRNOTAVAIL);
}

TEST_F(EnvironmentTest, InterfacesThatAreUpWithoutOverride) {
  // Only listed here, never used to send.
  ::unsetenv("KT4_ADDP_INTERFACES");
  std::vector<Ipv4> addresses = LocalIpv4Addresses();
  ASSERT_FALSE(addresses.empty()) << "loopback at least is up";
  auto is_loopback = [](Ipv4 address) { return (ntohl(address) >> 24) == 127; };
  // Loopback only when nothing else is up: either every address is a loopback one, or none is.
  const auto loopbacks = std::count_if(addresses.begin(), addresses.end(), is_loopback);
  EXPECT_TRUE(loopbacks == 0 || loopbacks == static_cast<long>(addresses.size()));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), addresses[i]), 1);
  }
}

TEST(ChooseLocalAddresses, LoopbackOnlyWhenNoOtherInterfaceIsUp) {
  // The two flags are up and loopback, in that order. Passing interfaces in as plain records makes
  // it possible to try states the computer itself may not be in.
  const InterfaceAddress lo{Address("127.0.0.1"), true, true};
  const InterfaceAddress lan{Address("192.168.1.10"), true, false};
  const InterfaceAddress lan_again{Address("192.168.1.10"), true, false};
  const InterfaceAddress second_lan{Address("10.0.0.7"), true, false};
  const InterfaceAddress down{Address("172.16.0.1"), false, false};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one LAN interface beside loopback", {lo, lan}, {"192.168.1.10"}},
      {"two LAN interfaces, in interface order", {second_lan, lo, lan}, {"10.0.0.7", "192.168.1.10"}},
      {"an address listed twice", {lan, lan_again}, {"192.168.1.10"}},
      {"loopback alone", {lo}, {"127.0.0.1"}},
      {"the other interface is down", {lo, down}, {"127.0.0.1"}},
      {"loopback down too", {{Address("127.0.0.1"), false, true}, down}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ipv4> expected;
    for (const std::string& text : c.expected) {
      expected.push_back(Address(text.c_str()));
    }
    EXPECT_EQ(ChooseLocalAddresses(c.interfaces), expected);
  }
}

TEST_F(EnvironmentTest, DiscoveryPortOverride) {
  // A number outside 1 to 65535, or text with other characters, gives the default passed in: 65536
  // must not wrap round to 0, and 12ab must not be read as 12.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"40000", 40000}, {"65535", 65535}, {"65536", 2362}, {"0", 2362},
      {"12ab", 2362},   {"", 2362},       {"-5", 2362},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text);
    ::setenv("KT4_ADDP_PORT", text, 1);
    EXPECT_EQ(DiscoveryPort(2362), port);
  }
  ::unsetenv("KT4_ADDP_PORT");
  EXPECT_EQ(DiscoveryPort(2362), 2362);
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { kt4::tests::PinDiscoveryToLoopback(); }

  // A second socket on loopback to send to the one under test.
  static UdpSocket OpenSender() {
    auto sender = UdpSocket::OpenOnInterface(Address("127.0.0.1"), 64);
    EXPECT_TRUE(sender.has_value());
    return std::move(*sender);
  }
  static std::uint16_t PortOf(const UdpSocket& socket) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
  }
};

TEST_F(SocketTest, AGuardSeesEverySocketAndMayRefuseIt) {
  // Static, so that the lambda can reach it without a capture; it is cleared because it keeps its
  // content if the test is repeated in one process.
  static std::vector<std::string> asked;
  asked.clear();
  SetSocketGuard([](Ipv4 local) {
    asked.push_back(FormatIpv4(local));
    return false;
  });
  EXPECT_FALSE(UdpSocket::OpenOnInterface(Address("127.0.0.1"), 64).has_value());
  // The guard must go before the next open, which it would refuse. That second open is then not
  // recorded either, hence the single entry expected below.
  SetSocketGuard(nullptr);
  EXPECT_TRUE(UdpSocket::OpenOnInterface(Address("127.0.0.1"), 64).has_value());
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(SocketTest, OpenSetsTheSocketUp) {
  auto socket = UdpSocket::OpenOnInterface(Address("127.0.0.1"), 64);
  ASSERT_TRUE(socket.has_value());
  EXPECT_EQ(socket->LocalAddress(), std::optional<Ipv4>(Address("127.0.0.1")));
  EXPECT_NE(PortOf(*socket), 0);
  int fd = socket->fd();
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int ttl = 0;
  socklen_t length = sizeof ttl;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
  EXPECT_EQ(ttl, 64);
  in_addr interface {};
  // getsockopt writes the length it used back into this variable, so it is set anew before each
  // call.
  length = sizeof interface;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, &length), 0);
  EXPECT_EQ(interface.s_addr, Address("127.0.0.1"));
  int buffer = 0;
  length = sizeof buffer;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
  // The kernel caps the request at rmem_max and reports twice what it grants.
  long rmem_max = 0;
  // If the limit cannot be read, rmem_max stays 0 and the check below asks for no more than a
  // non-negative size. With a limit of 212992 it asks for 2 * min(212992, 4194304) = 425984.
  if (FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
    EXPECT_EQ(std::fscanf(file, "%ld", &rmem_max), 1);
    std::fclose(file);
  }
  EXPECT_GE(buffer, 2 * std::min(rmem_max, 4L * 1024 * 1024));
}

TEST_F(SocketTest, OpenFailsOnAnAddressThatIsNotLocal) {
  // Documentation range (RFC 5737): never assigned here, so the bind fails before anything is sent.
  EXPECT_FALSE(UdpSocket::OpenOnInterface(Address("198.51.100.7"), 64).has_value());
}

TEST_F(SocketTest, ReceiveKeepsWholeDatagramsAndRejectsLongerOnes) {
  UdpSocket receiver = OpenSender();
  UdpSocket sender = OpenSender();
  const std::uint16_t port = PortOf(receiver);
  std::vector<std::uint8_t> buffer(1456);
  EXPECT_EQ(receiver.Receive(buffer).status, ReceiveStatus::kNothing);

  struct Case {
    std::size_t size;
    ReceiveStatus status;
    std::size_t reported;
  };
  // 1456 bytes just fill the buffer; one more makes the datagram oversize with a reported size of
  // 0, not cut to fit. The 14 bytes after two oversize ones show that reading goes on normally,
  // and the empty datagram shows that status, not size, tells whether something came.
  for (const Case& c : {Case{1456, ReceiveStatus::kDatagram, 1456}, Case{1457, ReceiveStatus::kOversize, 0},
                        Case{9000, ReceiveStatus::kOversize, 0}, Case{14, ReceiveStatus::kDatagram, 14},
                        Case{0, ReceiveStatus::kDatagram, 0}}) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> datagram(c.size, 0x42);
    ASSERT_TRUE(sender.SendTo(Address("127.0.0.1"), port, datagram));
    std::vector<bool> readable;
    UdpSocket* watched[] = {&receiver};
    ASSERT_EQ(WaitReadable(watched, 1s, readable), 1);
    ReceiveResult result = receiver.Receive(buffer);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.size, c.reported);
    // Also a rejected datagram is consumed.
    EXPECT_EQ(receiver.Receive(buffer).status, ReceiveStatus::kNothing);
  }
}

TEST_F(SocketTest, ABurstOfAThousandRepliesIsKept) {
  UdpSocket receiver = OpenSender();
  UdpSocket sender = OpenSender();
  const std::uint16_t port = PortOf(receiver);
  // A kernel whose rmem_max is below the 4 MB asked for cannot keep a thousand; the burst is then sized
  // to what the granted buffer holds (about 2 KB of accounting per small datagram, at most).
  int granted = 0;
  socklen_t length = sizeof granted;
  ASSERT_EQ(::getsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
  // With a granted size of 8388608 the quotient is 4096 and the burst stays at 1000; with 425984
  // it is 208.
  const int burst = std::min(1000, granted / 2048);
  std::vector<std::uint8_t> datagram(300, 0x17);
  for (int i = 0; i < burst; ++i) {
    ASSERT_TRUE(sender.SendTo(Address("127.0.0.1"), port, datagram));
  }
  std::vector<std::uint8_t> buffer(1456);
  int received = 0;
  while (receiver.Receive(buffer).status == ReceiveStatus::kDatagram) {
    ++received;
  }
  EXPECT_EQ(received, burst);
}

// What a stock kernel's receive buffer does to a burst: the socket says how much it was granted, and how
// many datagrams the kernel dropped for want of room, which is how a caller learns that replies were lost.
TEST_F(SocketTest, TheSocketTellsItsBufferAndWhatTheKernelDropped) {
  UdpSocket receiver = OpenSender();
  UdpSocket sender = OpenSender();
  ASSERT_EQ(receiver.Drops(), std::optional<std::uint32_t>(0));
  ASSERT_TRUE(receiver.SetReceiveBuffer(4096));
  const std::optional<int> granted = receiver.ReceiveBufferBytes();
  ASSERT_TRUE(granted.has_value());
  EXPECT_GE(*granted, 4096);
  // Opening asked for a far larger buffer, so this upper bound shows that the new request replaced
  // it.
  EXPECT_LT(*granted, 64 * 1024);
  const int sent = 200;
  std::vector<std::uint8_t> datagram(300, 0x17);
  for (int i = 0; i < sent; ++i) {
    ASSERT_TRUE(sender.SendTo(Address("127.0.0.1"), PortOf(receiver), datagram));
  }
  std::vector<std::uint8_t> buffer(1456);
  int received = 0;
  while (receiver.Receive(buffer).status == ReceiveStatus::kDatagram) {
    ++received;
  }
  EXPECT_GT(received, 0);
  EXPECT_LT(received, sent);
  // Each datagram is either received or counted as dropped: if 15 of the 200 arrive, Drops must
  // say 185.
  EXPECT_EQ(receiver.Drops(), std::optional<std::uint32_t>(static_cast<std::uint32_t>(sent - received)));
}

TEST_F(SocketTest, WaitReportsWhichSocketIsReadable) {
  UdpSocket first = OpenSender();
  UdpSocket second = OpenSender();
  UdpSocket sender = OpenSender();
  UdpSocket* watched[] = {&first, &second};
  std::vector<bool> readable;

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitReadable(watched, 100ms, readable), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(readable, (std::vector<bool>{false, false}));

  const std::uint8_t byte[] = {1};
  ASSERT_TRUE(sender.SendTo(Address("127.0.0.1"), PortOf(second), byte));
  EXPECT_EQ(WaitReadable(watched, 1s, readable), 1);
  EXPECT_EQ(readable, (std::vector<bool>{false, true}));
}

TEST_F(SocketTest, WaitWatchesAtMost64Sockets) {
  std::vector<UdpSocket> sockets;
  for (int i = 0; i < 65; ++i) {
    sockets.push_back(OpenSender());
  }
  // Pointers are taken once the vector is complete, since a growing vector may move its sockets
  // and leave earlier pointers dangling.
  std::vector<UdpSocket*> watched;
  for (UdpSocket& socket : sockets) {
    watched.push_back(&socket);
  }
  UdpSocket sender = OpenSender();
  const std::uint8_t byte[] = {1};
  // Index 64 is the sixty-fifth socket, the first beyond the limit: its datagram does not end the
  // wait, and its place in readable exists but stays false.
  ASSERT_TRUE(sender.SendTo(Address("127.0.0.1"), PortOf(sockets[64]), byte));
  std::vector<bool> readable;
  EXPECT_EQ(WaitReadable(watched, 50ms, readable), 0);
  EXPECT_EQ(readable.size(), 65u);
  EXPECT_FALSE(readable[64]);
}

// The empty body is enough: having a handler lets the signal interrupt the wait, where the default
// action of SIGALRM would end the process and an ignored signal would interrupt nothing.
void IgnoreSignal(int) {}

TEST_F(SocketTest, SignalsDoNotCutTheWaitShort) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the wait sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 20'000;
  // Repeats the signal, so the 150 ms wait is interrupted about seven times, at 20, 40 and so on
  // up to 140 ms. A wait that began its full time anew after each signal would not finish.
  timer.it_interval.tv_usec = 20'000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  UdpSocket socket = OpenSender();
  UdpSocket* watched[] = {&socket};
  std::vector<bool> readable;
  auto started = std::chrono::steady_clock::now();
  int result = WaitReadable(watched, 150ms, readable);
  auto elapsed = std::chrono::steady_clock::now() - started;

  // A zero timer is disarmed. This comes before the old handler is restored, or a late SIGALRM
  // could meet the default action.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 10s);
}

// Virtual time is switched on for the process, and TearDown switches it off so that tests
// measuring real time are not affected. The base SetUp still has to run, to pin discovery.
class VirtualWaitTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    clock::UseVirtualTime(true);
  }
  void TearDown() override { clock::UseVirtualTime(false); }
};

TEST_F(VirtualWaitTest, NothingReadyMovesTheClockToTheEndOfTheWait) {
  UdpSocket socket = OpenSender();
  UdpSocket* watched[] = {&socket};
  std::vector<bool> readable;
  int settles = 0;
  const int hook = clock::AddSettleHook([&] { ++settles; });
  const clock::TimePoint started = clock::Now();
  EXPECT_EQ(WaitReadable(watched, 7500ms, readable), 0);
  // The hook holds a reference to settles, so it is removed before that variable goes out of
  // scope.
  clock::RemoveSettleHook(hook);
  EXPECT_EQ(clock::Now() - started, 7500ms);
  EXPECT_EQ(settles, 2) << "once before the first look, once after the clock moved";
}

TEST_F(VirtualWaitTest, APeerThatAnswersWhenSettledIsSeen) {
  UdpSocket socket = OpenSender();
  UdpSocket sender = OpenSender();
  UdpSocket* watched[] = {&socket};
  std::vector<bool> readable;
  const clock::TimePoint started = clock::Now();
  // A peer whose answer is due 150 ms after the start: it is sent by the settle at the end of the wait.
  bool sent = false;
  // At the end of the first wait the clock reads 100 ms, too early to answer. The second wait
  // moves it from 100 straight to 300 ms, where the settle finds the 150 ms passed and sends, and
  // the look after it sees the datagram. The sent flag keeps later settles from sending again.
  const int hook = clock::AddSettleHook([&] {
    if (!sent && clock::Now() - started >= 150ms) {
      const std::uint8_t byte[] = {1};
      sent = sender.SendTo(Address("127.0.0.1"), PortOf(socket), byte);
    }
  });
  EXPECT_EQ(WaitReadable(watched, 100ms, readable), 0);
  EXPECT_EQ(clock::Now() - started, 100ms);
  EXPECT_EQ(WaitReadable(watched, 200ms, readable), 1);
  EXPECT_EQ(clock::Now() - started, 300ms);
  EXPECT_EQ(readable, std::vector<bool>{true});
  // Something waiting already: no time passes.
  EXPECT_EQ(WaitReadable(watched, 200ms, readable), 1);
  // The datagram was not received in between, so the socket was still readable and the wait
  // returned without moving the clock.
  EXPECT_EQ(clock::Now() - started, 300ms);
  clock::RemoveSettleHook(hook);
}

}  // namespace
}  // namespace kt4::net
