// UDP over IPv4 for the discovery client: local interface addresses, sockets bound to one interface
// that send to a multicast group, bounded waits for readability, and receives that detect truncation.
//
// Addresses are 32-bit values in network byte order (first octet in the first byte in memory), as they
// travel in discovery messages.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/address.h"

namespace kt4::net {

// The IPv4 addresses of the interfaces that are up, in interface order, each once; loopback addresses
// only when no other interface is up (a host-name lookup never gives loopback beside a LAN address, so
// a computer with one LAN interface has one address). The environment variable KT4_ADDP_INTERFACES
// (comma-separated dotted addresses, 127.0.0.1 allowed) replaces the list: then only its usable
// addresses (see CheckPinnedInterfaces) are given, and none when it names none, never the automatic
// choice. Tests and the demo set it to 127.0.0.1 so that nothing is sent on another interface.
// Reads the environment: call it on the thread that owns the environment, never from a worker.
std::vector<Ipv4> LocalIpv4Addresses();

// A KT4_ADDP_INTERFACES value read: entries separated by commas, blanks (spaces and tabs) around each
// entry trimmed, empty entries passed over. An entry is one dotted address read strictly (ParseIpv4):
// "192.168.1.1 0" is refused, never read as 192.168.1.10. Pure: the value in, the result out.
struct InterfaceList {
  std::vector<Ipv4> addresses;       // each once, in the order given
  std::vector<std::string> refused;  // the entries (trimmed) that are not one IPv4 address, in order
};
InterfaceList ParseInterfaceList(std::string_view value);

// KT4_ADDP_INTERFACES checked against this computer. An address is usable when it can be an interface's
// own (CheckLocalAddress) and a UDP socket can be bound to it (nothing is sent); the others are named,
// with the rule they break or the system's error.
struct PinnedInterfaces {
  std::string value;         // the variable as it is set
  std::vector<Ipv4> usable;  // in the order given
  // One line per refused entry and per address that cannot be bound, and one more when nothing usable
  // is left, for a person reading standard error. Control characters of the value are shown as '?'.
  std::vector<std::string> problems;
};
// nullopt when the variable is not set. Same threading rule as LocalIpv4Addresses.
std::optional<PinnedInterfaces> CheckPinnedInterfaces();

// 0 when a UDP socket can be bound to `local` (port 0), else the system's error number: EADDRNOTAVAIL
// for an address this computer does not have. Nothing is sent.
int BindError(Ipv4 local);

// Why a local address cannot carry a search (CheckLocalAddress), in the chosen language, to follow
// "ADDRESS: ": --interface and KT4_ADDP_INTERFACES say it alike. Empty for kUsable.
std::string LocalAddressRuleText(LocalAddressRule rule);

// Asked before every socket that OpenOnInterface opens, with its local address, on the thread that
// opens it; a false answer refuses the socket. For tests, which prove with it that nothing is sent on
// an interface they do not own. Null (the default) allows every socket.
using SocketGuard = bool (*)(Ipv4 local);
void SetSocketGuard(SocketGuard guard);

// One IPv4 address of an interface, as the system lists it.
struct InterfaceAddress {
  Ipv4 address;
  bool up;
  bool loopback;
};
// The automatic choice of LocalIpv4Addresses from a list of interface addresses.
std::vector<Ipv4> ChooseLocalAddresses(const std::vector<InterfaceAddress>& interfaces);

// The UDP port of discovery requests: `standard` unless KT4_ADDP_PORT names another (tests give each
// process a port of its own so that they can run side by side with each other and with the demo).
std::uint16_t DiscoveryPort(std::uint16_t standard);

enum class ReceiveStatus {
  kDatagram,  // a whole datagram of `size` bytes is in the buffer
  kNothing,   // no datagram was waiting
  kOversize,  // a datagram longer than the buffer was consumed and must be rejected
  kError,
};

struct ReceiveResult {
  ReceiveStatus status;
  std::size_t size;
  Ipv4 source = 0;  // the sender's address, with kDatagram
};

class UdpSocket {
 public:
  // A non-blocking UDP socket bound to `local`:0 with `local` as multicast interface and `ttl` as
  // multicast time-to-live, and a receive buffer big enough for a burst of replies. nullopt on failure.
  static std::optional<UdpSocket> OpenOnInterface(Ipv4 local, int ttl);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // True only if the whole datagram was sent.
  bool SendTo(Ipv4 address, std::uint16_t port, std::span<const std::uint8_t> bytes);
  // Reads one waiting datagram without blocking.
  ReceiveResult Receive(std::span<std::uint8_t> buffer);
  // The same on a socket's descriptor, for a reader on another thread while the socket's owner keeps it
  // open.
  static ReceiveResult ReceiveOn(int fd, std::span<std::uint8_t> buffer);
  // The address the socket is bound to, as the system reports it.
  std::optional<Ipv4> LocalAddress() const;
  // The receive buffer the kernel granted, in its own accounting: about twice what was asked for, capped
  // by net.core.rmem_max; every waiting datagram costs its length plus a few hundred bytes of it.
  // nullopt when the system does not say.
  std::optional<int> ReceiveBufferBytes() const;
  // Asks for another receive buffer, for tests and benchmarks that try what a stock kernel grants.
  bool SetReceiveBuffer(int bytes);
  // How many datagrams the kernel has dropped on this socket since it was opened, a full receive buffer
  // among the causes; nullopt when the system does not say.
  std::optional<std::uint32_t> Drops() const;
  int fd() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
  mutable std::optional<Ipv4> local_address_;  // filled by the first LocalAddress()
};

// Which clock a wait follows: the clock service (virtual time in tests that count), or real time always.
enum class WaitClock {
  kService,
  kReal,  // for a wait with no time limit of its own to count, which must never move a virtual clock
};

// Waits until at least one of the sockets is readable or the real time-out has passed; signals do not
// end the wait early. Only the first 64 sockets are watched, the rest are reported not readable. Fills
// `readable` (resized to sockets.size()). Gives the number of readable sockets, 0 on time-out, -1 if the
// wait failed.
// In the clock service's virtual time (unless `clock` is kReal) it never waits for real: it lets the
// in-process peers settle and looks; when nothing is there it moves the clock on to the end of the wait,
// settles again and looks once more.
int WaitReadable(std::span<UdpSocket* const> sockets, std::chrono::nanoseconds timeout,
                 std::vector<bool>& readable, WaitClock clock = WaitClock::kService);

// An event that one thread signals to end another's wait at once (an eventfd): a search worker waits on
// it beside its sockets, so that a stop does not wait out the worker's slice. Signalled, it stays so
// until its descriptor is read.
class WakeEvent {
 public:
  // Invalid (fd() < 0) when the system gives no event; a wait then simply runs to its time-out.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Any thread.
  void Signal();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// WaitReadable that also ends, with 0 and nothing readable, as soon as `wake` is signalled (a real-time
// wait; in virtual time as WaitReadable).
int WaitReadableOrWoken(std::span<UdpSocket* const> sockets, std::chrono::nanoseconds timeout,
                        std::vector<bool>& readable, const WakeEvent& wake,
                        WaitClock clock = WaitClock::kService);

}  // namespace kt4::net
