// Simulated KT4 converters on the discovery protocol: a responder that answers discovery, static and
// DHCP configuration and reboot requests the way the converters' Digi Connect ME modules do, with
// faults on demand and a record of every request for tests to inspect.
//
// It listens on the multicast group on 127.0.0.1 only, unless the caller names other interfaces, and
// answers each request by unicast to the request's source. Timed behaviour (reply delays, the silence
// after a reboot) goes through the clock service, so a test that speeds the clock up stays consistent.
// In virtual time it registers a settle hook while it runs: a wait of the program that settles the clock
// finds every reply due by then already sent, so exchanges are counted exactly whatever the machine's load.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "sim/addp_wire.h"

namespace kt4::sim {

inline constexpr Ipv4 kMulticastGroup = MakeIpv4(224, 0, 5, 128);
inline constexpr std::uint16_t kStandardPort = 2362;
inline constexpr Ipv4 kLoopback = MakeIpv4(127, 0, 0, 1);

// The model text the modules report; the program shows it as its own product name.
inline constexpr const char* kConnectMeName = "Digi Connect ME";
// Not a row of the client's product table, as with the real module: its name always comes in the reply.
inline constexpr std::uint8_t kConnectMeHardwareType = 0x48;
inline constexpr std::uint16_t kRealPortTcpPort = 771;
// Password of generated converters unless one is given: a simulator value, never a real device's.
inline constexpr const char* kDefaultPassword = "kt4sim";

// Which fields a converter puts into its discovery replies, by their code.
class FieldSet {
 public:
  // Every field a Connect ME reports: MAC, IP, mask, gateway, DNS, DHCP, name, domain, hardware type
  // and revision, firmware, device name, RealPort port and serial port count.
  static FieldSet Discovery();
  static FieldSet None() { return FieldSet(0); }
  FieldSet With(wire::Code code) const { return FieldSet(bits_ | Bit(code)); }
  FieldSet Without(wire::Code code) const { return FieldSet(bits_ & ~Bit(code)); }
  bool Has(wire::Code code) const { return (bits_ & Bit(code)) != 0; }
  bool operator==(const FieldSet&) const = default;

 private:
  explicit FieldSet(std::uint32_t bits) : bits_(bits) {}
  static std::uint32_t Bit(wire::Code code) {
    auto n = static_cast<unsigned>(code);
    return n < 32 ? std::uint32_t{1} << n : 0;
  }
  std::uint32_t bits_;
};

// One simulated converter: its settings as its discovery replies report them, and its password.
struct Converter {
  Mac mac{0x00, 0x40, 0x9d, 0x00, 0x00, 0x01};
  Ipv4 ip = MakeIpv4(10, 10, 0, 10);
  Ipv4 netmask = MakeIpv4(255, 255, 0, 0);
  Ipv4 gateway = MakeIpv4(10, 10, 0, 1);
  Ipv4 dns = MakeIpv4(10, 10, 0, 1);
  bool dhcp = false;
  std::string network_name = "kt4";
  std::string domain;
  std::string device_name = kConnectMeName;
  std::string firmware = "Version 82000856_K1 05/12/2011";
  std::uint16_t realport_port = kRealPortTcpPort;
  std::uint8_t hw_type = kConnectMeHardwareType;
  std::uint8_t hw_revision = 0;
  std::uint8_t port_count = 1;
  std::string password = kDefaultPassword;  // at most 255 bytes can ever match a request
  FieldSet reported = FieldSet::Discovery();
  // Switched off (or cut off the network): it hears nothing, so it neither answers nor acts. The
  // requests addressed to it are still recorded, as datagrams that reached the simulator.
  bool switched_off = false;
  // 0: its replies leave from the responder's own address. Another address of this computer (on
  // loopback, 127.0.0.2 say) makes them leave from there, as two devices answer from two addresses: a
  // second converter with the same MAC (ResponderOptions::allow_shared_macs) is then told apart by it.
  Ipv4 reply_from = 0;
};

struct GeneratorOptions {
  Ipv4 first_ip = MakeIpv4(10, 10, 0, 10);
  Ipv4 netmask = MakeIpv4(255, 255, 0, 0);
  std::string password = kDefaultPassword;
};

// `count` converters with distinct MACs (00:40:9d:xx:xx:xx), addresses counting up from `first_ip`
// (skipping host parts .0 and .255), the gateway and DNS at host 1 of their network, and names
// "kt4-0001", "kt4-0002", ...; the same count always gives the same converters.
std::vector<Converter> GenerateConverters(std::size_t count, const GeneratorOptions& options = {});

// What an accepted reboot does: the converter answers nothing until both limits have run out (a zero
// limit is no limit). The time is nominal, scaled by the clock service.
struct RebootSilence {
  clock::Duration time = std::chrono::seconds(20);
  unsigned requests = 0;  // requests addressed to it that it lets pass unanswered
};

// A way to spoil replies. The converter has acted on the request in any case (a reboot still reboots,
// a configuration still applies); only what goes on the wire changes.
enum class FaultKind {
  kDrop,             // no reply
  kDelay,            // the reply leaves `delay` (nominal) later
  kDuplicate,        // the reply is sent twice
  kWrongType,        // a discovery reply goes out as type 4, every other reply as type 2
  kForeignMac,       // the MAC field carries another converter's MAC (locally administered bit flipped)
  kMalformedField,   // the MAC field has length 5
  kTruncated,        // the datagram ends in the middle of its last field longer than one byte
  kOversize,         // extended fields (code 0xE0) pad the datagram to kOversizeLength bytes
  kFlagWithoutCode,  // a configuration or reboot reply carries a non-zero result flag but no error code
  // A configuration or reboot reply ends inside its result field (a discovery reply is left whole): its
  // payload length still counts the fields after it.
  kCutBeforeResult,
};

// Longer than the 1456 bytes a client accepts.
inline constexpr std::size_t kOversizeLength = 1600;

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  // How many of the next replies it spoils; nullopt spoils every reply until the faults are cleared.
  std::optional<unsigned> replies;
  clock::Duration delay{};  // kDelay only
};

// One datagram that reached the responder, well formed or not.
struct ReceivedRequest {
  std::vector<std::uint8_t> bytes;
  std::uint16_t type = 0;    // from the header; 0 when the datagram is shorter than that
  bool well_formed = false;  // decoded as one of the four requests
  Mac target{};              // when well formed
  Ipv4 source_address = 0;
  std::uint16_t source_port = 0;
  std::chrono::steady_clock::time_point received_at{};  // wall clock, for timing an exchange
};

struct ResponderOptions {
  // 0 lets the system choose; Port() then tells which. The port is held alone: Start fails when another
  // program holds it.
  std::uint16_t port = kStandardPort;
  // Interfaces on which to join the group; empty means 127.0.0.1 only. While every interface is a
  // loopback address, requests from other sources are recorded but never answered.
  std::vector<Ipv4> interfaces;
  std::vector<Converter> converters;
  RebootSilence reboot_silence;
  clock::Duration reply_delay{};  // nominal, before every reply
  // One line per event (requests, replies, ignored datagrams), called on the responder's thread (in
  // virtual time also on a thread that settles the clock), which it must not stop. Lines never hold a
  // password, only its length. Null: quiet.
  std::function<void(const std::string&)> log;
  // Keep every received datagram for Requests(); a long-running simulator turns this off.
  bool record_requests = true;
  // Converters that share a MAC (a cloned module, a wrong label) are refused unless this is set; then
  // each of them answers, and acts on, every request for that MAC. FindConverter, ReplaceConverter,
  // InjectFault(mac) and the other calls by MAC reach the first of them.
  bool allow_shared_macs = false;
};

// Thread-safe: every member may be called from any thread while the responder runs.
class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(ResponderOptions options = {});
  ~DiscoveryResponder();  // stops
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Opens the socket (group address and port, membership on each interface), starts the thread and
  // registers the settle hook. False, with the reason in *error when given, if it runs already, two
  // converters share a MAC (unless allowed), another program holds the port ("UDP port N is held by another
  // program"), or the socket cannot be set up.
  bool Start(std::string* error = nullptr);
  // Removes the settle hook, ends the thread and closes the socket; returns within a few milliseconds.
  // Replies still waiting for a delay are dropped. The converters' state and the record of requests are
  // kept.
  void Stop();
  bool Running() const;
  // The UDP port it listens on (the chosen one after Start when the options gave 0).
  std::uint16_t Port() const;

  std::vector<Converter> Converters() const;
  std::optional<Converter> FindConverter(const Mac& mac) const;
  // False when a converter with that MAC exists already.
  bool AddConverter(const Converter& converter);
  // Replaces the settings of the converter with the same MAC; false when there is none.
  bool ReplaceConverter(const Converter& converter);
  // Whether the converter is silent after a reboot right now.
  bool IsSilent(const Mac& mac) const;
  // Switches the converter off or on again (Converter::switched_off); false when there is none.
  bool SetSwitchedOff(const Mac& mac, bool off);

  void SetRebootSilence(const RebootSilence& silence);
  void SetReplyDelay(clock::Duration nominal);
  // A fault for every converter, replacing the previous one. A converter's own fault takes precedence.
  void InjectFault(const Fault& fault);
  // A fault for one converter, replacing its previous one; false when there is no such converter.
  bool InjectFault(const Mac& mac, const Fault& fault);
  void ClearFaults();

  // Every datagram received since the start or the last ClearRequests, in arrival order (nothing when
  // the options turned the record off).
  std::vector<ReceivedRequest> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least `count` datagrams are recorded; false after `timeout` of real time (not scaled:
  // it guards a test, it simulates nothing).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Reply datagrams sent so far (a duplicated reply counts twice, a dropped one not at all).
  std::size_t RepliesSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kt4::sim
