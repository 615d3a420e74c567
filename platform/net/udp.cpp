/*
 * Chooses the local IPv4 addresses to search from and wraps the UDP sockets bound to them.
 * LocalIpv4Addresses takes the addresses pinned in the environment if the variable is set, and
 * otherwise picks from the interfaces that are up. A socket from OpenOnInterface sends and
 * receives without blocking; waiting is separate, in WaitReadable and WaitReadableOrWoken, which
 * share one routine that follows the real or the virtual clock. Failed system calls come back as
 * empty results or status values. The guard is process-wide and is consulted only when a socket is
 * opened.
 */
#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/messages.h"

namespace kt4::net {
namespace {

// Measured here: the default receive buffer (208 KB) keeps only 166-256 of a burst of 1000 replies on
// loopback; 4 MB keeps them all. The kernel silently caps the request at net.core.rmem_max.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// A wait watches at most this many sockets, as the discovery client's protocol rules require.
constexpr std::size_t kMaxWatched = 64;

// Keeps the order of first appearance, so the caller's order of addresses survives the removal of
// repeats.
void AppendOnce(std::vector<Ipv4>& list, Ipv4 address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) {
    list.push_back(address);
  }
}

constexpr const char* kInterfacesVariable = "KT4_ADDP_INTERFACES";

// Null means that each address is allowed. Atomic, so that one thread can set it while another
// opens a socket.
std::atomic<SocketGuard> socket_guard{nullptr};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// One line on standard error, whatever the environment holds.
std::string Shown(std::string_view text) {
  // Control characters become '?', so a newline in the value cannot split the message. The cast
  // keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where char is signed.
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return result;
  }
  // An exception must not leave before the list is freed, so running out of memory is caught here.
  try {
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
      // An interface without an address has a null ifa_addr, so that is tested before the family
      // is read.
      if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) {
        continue;
      }
      sockaddr_in in{};
      std::memcpy(&in, item->ifa_addr, sizeof in);
      result.push_back(
          {in.sin_addr.s_addr, (item->ifa_flags & IFF_UP) != 0, (item->ifa_flags & IFF_LOOPBACK) != 0});
    }
  } catch (const std::bad_alloc&) {
    // Part of a list would pass for the whole one, so it is dropped and the caller sees no
    // interfaces.
    result.clear();
  }
  ::freeifaddrs(list);
  return result;
}

// The address is already in network order and goes in unchanged; the port comes in host order and
// is converted.
sockaddr_in SocketAddress(Ipv4 address, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

std::vector<Ipv4> ChooseLocalAddresses(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<Ipv4> lan;
  std::vector<Ipv4> loopback;
  for (const InterfaceAddress& item : interfaces) {
    if (item.up) {
      AppendOnce(item.loopback ? loopback : lan, item.address);
    }
  }
  return lan.empty() ? loopback : lan;
}

InterfaceList ParseInterfaceList(std::string_view value) {
  InterfaceList list;
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t comma = value.find(',', start);
    std::size_t end = comma == std::string_view::npos ? value.size() : comma;
    std::string_view entry = value.substr(start, end - start);
    while (!entry.empty() && IsBlank(entry.front())) {
      entry.remove_prefix(1);
    }
    while (!entry.empty() && IsBlank(entry.back())) {
      entry.remove_suffix(1);
    }
    if (!entry.empty()) {
      if (std::optional<Ipv4> address = ParseIpv4(entry)) {
        AppendOnce(list.addresses, *address);
      } else {
        // Kept trimmed and in order, repeats included, so that each one gets its own message.
        list.refused.emplace_back(entry);
      }
    }
    start = end + 1;
  }
  return list;
}

std::string LocalAddressRuleText(LocalAddressRule rule) {
  switch (rule) {
    case LocalAddressRule::kUsable:
      break;
    case LocalAddressRule::kUnspecified:
      return Tr("the unspecified address is no interface's own (the requests would leave from 0.0.0.0)");
    case LocalAddressRule::kBroadcast:
      return Tr("the broadcast address is no interface's own");
    case LocalAddressRule::kMulticast:
      return Tr("a multicast address (224.0.0.0/4) is no interface's own");
    case LocalAddressRule::kReserved:
      return Tr("a reserved address (240.0.0.0/4) is no interface's own");
  }
  return "";
}

// Asks the kernel by binding a short-lived socket: 0 when the address can be bound, otherwise the
// error number, such as EADDRNOTAVAIL when no interface has it. Port 0 lets the system pick a free
// port, so no port in use can spoil the test.
int BindError(Ipv4 local) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  sockaddr_in addr = SocketAddress(local, 0);
  // The error is saved before close, which may change errno.
  int error = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// Gives nullopt only when the variable is not set. Set but empty still counts as pinned, with no
// usable address and a problem that says so.
std::optional<PinnedInterfaces> CheckPinnedInterfaces() {
  const char* value = std::getenv(kInterfacesVariable);
  if (value == nullptr) {
    return std::nullopt;
  }
  PinnedInterfaces pinned;
  pinned.value = value;
  InterfaceList list = ParseInterfaceList(pinned.value);
  for (const std::string& entry : list.refused) {
    pinned.problems.push_back(
        TrFill("KT4_ADDP_INTERFACES: \"%s\" is not one IPv4 address; skipped", {Shown(entry)}));
  }
  for (Ipv4 address : list.addresses) {
    if (const LocalAddressRule rule = CheckLocalAddress(address); rule != LocalAddressRule::kUsable) {
      pinned.problems.push_back(
          TrFill("KT4_ADDP_INTERFACES: %s: %s; skipped", {FormatIpv4(address), LocalAddressRuleText(rule)}));
    } else if (int error = BindError(address); error != 0) {
      pinned.problems.push_back(
          TrFill("KT4_ADDP_INTERFACES: %s: %s; skipped", {FormatIpv4(address), ErrorText(error)}));
    } else {
      pinned.usable.push_back(address);
    }
  }
  if (pinned.usable.empty()) {
    // Never the automatic choice instead: the variable is there to keep the search off other networks.
    pinned.problems.push_back(
        list.addresses.empty() && list.refused.empty()
            ? std::string(Tr("KT4_ADDP_INTERFACES: set but names no address: nothing is searched"))
            : TrFill("KT4_ADDP_INTERFACES=\"%s\" names no usable IPv4 address: nothing is searched",
                     {Shown(pinned.value)}));
  }
  return pinned;
}

std::vector<Ipv4> LocalIpv4Addresses() {
  try {
    // The pinned list is returned even when it is empty; the automatic choice is made only without
    // the variable.
    if (std::optional<PinnedInterfaces> pinned = CheckPinnedInterfaces()) {
      return pinned->usable;
    }
    return ChooseLocalAddresses(InterfaceAddresses());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void SetSocketGuard(SocketGuard guard) {
  socket_guard.store(guard);
}

// Reads a port from the environment and falls back to the standard one unless the text is all
// digits and gives 1 to 65535. "80 " and "+80" fall back; "0080" reads as 80.
std::uint16_t DiscoveryPort(std::uint16_t standard) {
  const char* text = std::getenv("KT4_ADDP_PORT");
  if (text == nullptr || *text == '\0') {
    return standard;
  }
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return standard;
    }
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after each digit, so the value never grows past 655359 and cannot overflow, however
    // long the text is.
    if (value > 65535) {
      return standard;
    }
  }
  return value == 0 ? standard : static_cast<std::uint16_t>(value);
}

std::optional<UdpSocket> UdpSocket::OpenOnInterface(Ipv4 local, int ttl) {
  // Asked before a socket exists, so a refused address opens nothing. The pointer is loaded once,
  // so the one tested is the one called.
  if (SocketGuard guard = socket_guard.load(); guard != nullptr && !guard(local)) {
    return std::nullopt;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::nullopt;
  }
  UdpSocket socket(fd);  // closes the descriptor on every failure below
  // A smaller buffer than asked for still works, only a burst may lose replies: not a failure.
  int buffer = kReceiveBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

  sockaddr_in addr = SocketAddress(local, 0);
  // Port 0 lets the system choose the port; requests then leave from this local address and
  // replies come back to it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::nullopt;
  }
  in_addr interface {};
  interface.s_addr = local;
  // Sends multicast out through this interface instead of leaving the choice to the routing table.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) {
    return std::nullopt;
  }
  // Applies to multicast datagrams only. A value the kernel refuses, such as 256, fails the whole
  // open.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    return std::nullopt;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  // Adds to the flags already set instead of replacing them. A poll can report a datagram that is
  // then discarded, so neither a receive nor a send may rely on it and block.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  return socket;
}

// The source is left with -1, so its destructor closes nothing; the cached address moves along
// with the socket it belongs to.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), local_address_(std::exchange(other.local_address_, std::nullopt)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test, assigning a socket to itself would close the descriptor it is about to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    local_address_ = std::exchange(other.local_address_, std::nullopt);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool UdpSocket::SendTo(Ipv4 address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
  sockaddr_in addr = SocketAddress(address, port);
  ssize_t sent;
  do {
    sent = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                    sizeof addr);
  } while (sent < 0 && errno == EINTR);
  // True means that the kernel took the whole datagram, not that it arrived. A full send buffer on
  // the non-blocking socket gives EAGAIN, and so false.
  return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

ReceiveResult UdpSocket::Receive(std::span<std::uint8_t> buffer) {
  return ReceiveOn(fd_, buffer);
}

ReceiveResult UdpSocket::ReceiveOn(int fd, std::span<std::uint8_t> buffer) {
  iovec vector{buffer.data(), buffer.size()};
  sockaddr_in from{};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  ssize_t received;
  do {
    // MSG_DONTWAIT keeps this from blocking even on a descriptor that is not set non-blocking
    // itself.
    received = ::recvmsg(fd, &message, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    // An empty queue is the normal end of a burst, so it is told apart from a real error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {ReceiveStatus::kNothing, 0};
    }
    return {ReceiveStatus::kError, 0};
  }
  // The kernel cuts a datagram to the buffer and says so here; a cut datagram is never handed on.
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    return {ReceiveStatus::kOversize, 0};
  }
  // A source of 0 means that the kernel gave no IPv4 sender. An empty datagram is still a
  // datagram, with a size of 0.
  const Ipv4 source =
      message.msg_namelen >= sizeof from && from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
  return {ReceiveStatus::kDatagram, static_cast<std::size_t>(received), source};
}

std::optional<Ipv4> UdpSocket::LocalAddress() const {
  // A bound socket keeps its address: ask the system once, not for every reply of a burst.
  if (local_address_) {
    return local_address_;
  }
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // A failure is not cached, so the next call asks again. The cache is written without a lock, so
  // calls on one socket must not overlap.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET) {
    return std::nullopt;
  }
  local_address_ = addr.sin_addr.s_addr;
  return local_address_;
}

// Linux doubles the size it was asked for, to cover its own bookkeeping, and reports the doubled
// figure: 4 MB granted reads back as 8 MB.
std::optional<int> UdpSocket::ReceiveBufferBytes() const {
  int granted = 0;
  socklen_t length = sizeof granted;
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
    return std::nullopt;
  }
  return granted;
}

// True even when the kernel capped the size; ReceiveBufferBytes tells what was granted.
bool UdpSocket::SetReceiveBuffer(int bytes) {
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

std::optional<std::uint32_t> UdpSocket::Drops() const {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  // The length is checked in bytes: a kernel that fills fewer entries would leave the drop count
  // at its initial 0, which would read as "nothing lost".
  if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof memory[0]) {
    return std::nullopt;
  }
  return memory[SK_MEMINFO_DROPS];
}

namespace {

// Marks the sockets that a poll found readable; their number, or -1 when a socket was not open.
int Look(pollfd* fds, std::size_t watched, std::vector<bool>& readable) {
  // Only sets marks and never clears them, so the caller passes them all false. After -1, sockets
  // before the bad one may already be marked.
  int count = 0;
  for (std::size_t i = 0; i < watched; ++i) {
    if ((fds[i].revents & POLLNVAL) != 0) {
      return -1;
    }
    // An error condition is readable too: the receive then reports it and the datagram check drops it.
    if ((fds[i].revents & (POLLIN | POLLERR)) != 0) {
      readable[i] = true;
      ++count;
    }
  }
  return count;
}

// Polls the sockets for at most `timeout` (zero: a look that does not block), resuming after signals
// until the deadline.
int PollUntil(pollfd* fds, std::size_t watched, std::chrono::nanoseconds timeout) {
  // Fixed once, so that repeated signals cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Clamped at zero: a signal that comes just before the deadline still leaves one last look,
    // and ppoll refuses a negative time.
    auto left = std::max(
        std::chrono::nanoseconds::zero(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()));
    // Splits into whole seconds and the rest: 1.5 s becomes 1 s and 500,000,000 ns.
    timespec span{static_cast<time_t>(left.count() / 1'000'000'000),
                  static_cast<long>(left.count() % 1'000'000'000)};
    int ready = ::ppoll(fds, watched, &span, nullptr);
    if (ready >= 0 || errno != EINTR) {
      return ready;
    }
  }
}

}  // namespace

namespace {

// WaitReadable, and with `wake_fd` (not negative) also ending at once, with nothing readable, when that
// descriptor is readable. A virtual-time wait never blocks, so it does not look at `wake_fd`.
int Wait(std::span<UdpSocket* const> sockets, std::chrono::nanoseconds timeout, std::vector<bool>& readable,
         WaitClock wait_clock, int wake_fd) {
  // One slot more than the sockets need, for the wake descriptor, which goes right after the last
  // socket.
  pollfd fds[kMaxWatched + 1];
  // Sockets past the 64th are not polled and stay marked as not readable, though the vector covers
  // them all.
  std::size_t watched = std::min(sockets.size(), kMaxWatched);
  try {
    readable.assign(sockets.size(), false);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (std::size_t i = 0; i < watched; ++i) {
    // Poll skips a negative descriptor, so a socket without one is just never readable.
    fds[i] = pollfd{sockets[i]->fd(), POLLIN, 0};
  }
  if (timeout < std::chrono::nanoseconds::zero()) {
    timeout = std::chrono::nanoseconds::zero();
  }
  // Virtual time applies only when the caller allows it and the clock is virtual at this moment;
  // otherwise the wait really blocks.
  if (wait_clock == WaitClock::kReal || !clock::IsVirtual()) {
    const bool wakeable = wake_fd >= 0;
    if (wakeable) {
      fds[watched] = pollfd{wake_fd, POLLIN, 0};
    }
    int ready = PollUntil(fds, watched + (wakeable ? 1 : 0), timeout);
    if (ready < 0) {
      return -1;
    }
    // Tested before Look, so a woken wait leaves all marks false even if datagrams came at the
    // same moment; they stay queued.
    if (wakeable && (fds[watched].revents & POLLIN) != 0) {
      return 0;  // woken: what the sockets hold waits for the waiter's next look
    }
    return Look(fds, watched, readable);
  }
  // Virtual time: the peers answer within Settle(), so a look that finds nothing after the clock has
  // moved to the end of the wait means nothing came in time.
  const clock::TimePoint end = clock::Now() + std::chrono::duration_cast<clock::TimePoint::duration>(timeout);
  clock::Settle();
  // Looks before moving the clock, so datagrams already there end the wait with no virtual time
  // spent.
  int ready = PollUntil(fds, watched, std::chrono::nanoseconds::zero());
  if (ready == 0) {
    // Moving the clock may make replies fall due; the second Settle lets them arrive before the
    // last look.
    clock::AdvanceTo(end);
    clock::Settle();
    ready = PollUntil(fds, watched, std::chrono::nanoseconds::zero());
  }
  return ready < 0 ? -1 : Look(fds, watched, readable);
}

}  // namespace

int WaitReadable(std::span<UdpSocket* const> sockets, std::chrono::nanoseconds timeout,
                 std::vector<bool>& readable, WaitClock wait_clock) {
  // -1 means no wake descriptor, so only a socket or the timeout ends the wait.
  return Wait(sockets, timeout, readable, wait_clock, -1);
}

// If eventfd fails, the descriptor is negative: Signal does nothing and a wait with this event
// runs as a plain WaitReadable.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void WakeEvent::Signal() {
  if (fd_ >= 0) {
    // An eventfd takes exactly eight bytes and adds them to its counter. Wait does not read the
    // counter, so the event is still signalled after it has ended a wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);  // a full counter is signalled already
  }
}

int WaitReadableOrWoken(std::span<UdpSocket* const> sockets, std::chrono::nanoseconds timeout,
                        std::vector<bool>& readable, const WakeEvent& wake, WaitClock wait_clock) {
  return Wait(sockets, timeout, readable, wait_clock, wake.fd());
}

}  // namespace kt4::net
