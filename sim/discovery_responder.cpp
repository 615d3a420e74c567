#include "sim/discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace kt4::sim {
namespace {

using wire::Code;
using wire::Field;

// Texts and numbers a Connect ME puts into its configuration and reboot replies.
constexpr const char* kSuccessMessage = "Operation Successful";
constexpr const char* kAuthenticationFailure = "Authentication Failure";
constexpr std::uint32_t kResultFailure = 1;
constexpr std::uint32_t kAuthenticationErrorCode = 1;

// Socket buffers large enough for a burst of a thousand replies to one request (the kernel caps the
// request at net.core.wmem_max / rmem_max).
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// Larger than any UDP datagram, so that every request is recorded whole.
constexpr std::size_t kReceiveBufferBytes = 65536;
// How long the thread sleeps with nothing to do; Stop() wakes it at once anyway.
constexpr int kResponderIdleWaitMs = 1000;
// Datagrams read before due replies get their turn, so a flood of requests cannot hold replies back.
constexpr int kMaxDatagramsPerPass = 256;

bool IsLoopback(Ipv4 address) {
  return Octets(address)[0] == 127;
}

std::uint32_t HostOrder(Ipv4 address) {
  return ntohl(address);
}
Ipv4 NetworkOrder(std::uint32_t host) {
  return htonl(host);
}

std::string Endpoint(Ipv4 address, std::uint16_t port) {
  return FormatIpv4(address) + ":" + std::to_string(port);
}

const char* TypeName(std::uint16_t type) {
  switch (type) {
    case wire::kDiscoveryRequest:
      return "discovery request";
    case wire::kDiscoveryResponse:
      return "discovery response";
    case wire::kStaticConfigRequest:
      return "static configuration request";
    case wire::kStaticConfigResponse:
      return "static configuration response";
    case wire::kRebootRequest:
      return "reboot request";
    case wire::kRebootResponse:
      return "reboot response";
    case wire::kDhcpConfigRequest:
      return "DHCP configuration request";
    case wire::kDhcpConfigResponse:
      return "DHCP configuration response";
    default:
      return "unknown type";
  }
}

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kDuplicate:
      return "duplicate";
    case FaultKind::kWrongType:
      return "wrong type";
    case FaultKind::kForeignMac:
      return "foreign MAC";
    case FaultKind::kMalformedField:
      return "malformed field";
    case FaultKind::kTruncated:
      return "truncated";
    case FaultKind::kOversize:
      return "oversize";
    case FaultKind::kFlagWithoutCode:
      return "flag without code";
    case FaultKind::kCutBeforeResult:
      return "cut before result";
  }
  return "?";
}

std::string DescribeRequest(const wire::Request& request) {
  std::string text = std::string(TypeName(request.type)) + " for " + FormatMac(request.target);
  switch (request.type) {
    case wire::kStaticConfigRequest:
      text += ": ip " + FormatIpv4(request.ip) + ", mask " + FormatIpv4(request.netmask) + ", gateway " +
              FormatIpv4(request.gateway);
      break;
    case wire::kDhcpConfigRequest:
      text += ": dhcp " + std::to_string(request.dhcp);
      break;
    default:
      break;
  }
  if (request.type != wire::kDiscoveryRequest) {
    text += ", password length " + std::to_string(request.password.size());
  }
  return text;
}

// Only the fields in the converter's reported set go into the reply, in this fixed order, so a
// test can take any of them away, even the MAC.
std::vector<Field> DiscoveryFields(const Converter& c) {
  const FieldSet& r = c.reported;
  std::vector<Field> fields;
  if (r.Has(Code::kMac)) {
    fields.push_back(wire::MacField(c.mac));
  }
  if (r.Has(Code::kIp)) {
    fields.push_back(wire::Ipv4Field(Code::kIp, c.ip));
  }
  if (r.Has(Code::kNetmask)) {
    fields.push_back(wire::Ipv4Field(Code::kNetmask, c.netmask));
  }
  if (r.Has(Code::kGateway)) {
    fields.push_back(wire::Ipv4Field(Code::kGateway, c.gateway));
  }
  if (r.Has(Code::kDns)) {
    fields.push_back(wire::Ipv4Field(Code::kDns, c.dns));
  }
  if (r.Has(Code::kDhcp)) {
    fields.push_back(wire::NumberField(Code::kDhcp, c.dhcp ? 1 : 0, 1));
  }
  if (r.Has(Code::kNetworkName)) {
    fields.push_back(wire::TextField(Code::kNetworkName, c.network_name));
  }
  if (r.Has(Code::kDomain)) {
    fields.push_back(wire::TextField(Code::kDomain, c.domain));
  }
  if (r.Has(Code::kHwType)) {
    fields.push_back(wire::NumberField(Code::kHwType, c.hw_type, 1));
  }
  if (r.Has(Code::kHwRevision)) {
    fields.push_back(wire::NumberField(Code::kHwRevision, c.hw_revision, 1));
  }
  if (r.Has(Code::kFirmware)) {
    fields.push_back(wire::TextField(Code::kFirmware, c.firmware));
  }
  if (r.Has(Code::kDeviceName)) {
    fields.push_back(wire::TextField(Code::kDeviceName, c.device_name));
  }
  if (r.Has(Code::kRealPort)) {
    // Four bytes, as the modules send it; the client keeps the low 16 bits.
    fields.push_back(wire::NumberField(Code::kRealPort, c.realport_port, 4));
  }
  if (r.Has(Code::kPortCount)) {
    fields.push_back(wire::NumberField(Code::kPortCount, c.port_count, 1));
  }
  return fields;
}

// The fields of a reply to a configuration or reboot request. The MAC leads in both cases; a
// refusal sets the flag to 1 and adds an error code, while an accepted request gets flag 0 and no
// code.
std::vector<Field> ResultFields(const Mac& mac, bool accepted) {
  std::vector<Field> fields{wire::MacField(mac)};
  if (accepted) {
    fields.push_back(wire::NumberField(Code::kResultFlag, 0, 1));
    fields.push_back(wire::TextField(Code::kResultMessage, kSuccessMessage));
  } else {
    fields.push_back(wire::NumberField(Code::kResultFlag, kResultFailure, 1));
    fields.push_back(wire::NumberField(Code::kErrorCode, kAuthenticationErrorCode, 1));
    fields.push_back(wire::TextField(Code::kResultMessage, kAuthenticationFailure));
  }
  return fields;
}

Field* FindField(std::vector<Field>& fields, Code code) {
  for (Field& field : fields) {
    if (field.code == static_cast<std::uint8_t>(code)) {
      return &field;
    }
  }
  return nullptr;
}

// Pads with raw extended fields so that the encoded reply is exactly kOversizeLength bytes long.
void PadToOversize(std::vector<Field>& fields) {
  std::size_t size = wire::kHeaderSize;
  for (const Field& field : fields) {
    size += 2 + field.value.size();
  }
  while (size < kOversizeLength) {
    std::size_t room = kOversizeLength - size;
    // Never leave a single byte over: a field needs at least its code and length.
    std::size_t length = room >= 2 + wire::kMaxFieldLength ? wire::kMaxFieldLength : room - 2;
    // With room for one byte more than a field of the largest length takes, that field gives up
    // one byte; the 2 bytes left then hold an empty field, its code and length alone.
    if (room - 2 - length == 1) {
      --length;
    }
    fields.push_back(
        Field{static_cast<std::uint8_t>(Code::kExtendedRaw), std::vector<std::uint8_t>(length, 0)});
    size += 2 + length;
  }
}

// Where to cut a reply so that it ends inside a field: in the middle of the value of the last field
// longer than one byte; failing that, between the code and the length byte of the last field.
std::size_t TruncationPoint(const std::vector<Field>& fields) {
  if (fields.empty()) {
    return wire::kHeaderSize - 1;  // no field to cut: the header itself ends early
  }
  std::size_t offset = wire::kHeaderSize;
  std::size_t cut = 0;
  for (const Field& field : fields) {
    if (field.value.size() >= 2) {
      // For a MAC of 6 bytes and then an address of 4, the fields start 0 and 8 bytes behind the
      // header; the cut moves from 5 to 12 of 14, so the reply ends after 2 bytes of the address.
      cut = offset + 2 + field.value.size() / 2;
    }
    offset += 2 + field.value.size();
  }
  if (cut == 0) {
    // No value had two bytes. The offset is now the end of the reply; going back over the last
    // value and its length byte leaves the code byte as the end.
    cut = offset - fields.back().value.size() - 1;
  }
  return cut;
}

// A reply ready to leave, or waiting for its delay.
struct Outgoing {
  std::vector<std::uint8_t> bytes;
  Ipv4 address = 0;
  std::uint16_t port = 0;
  Ipv4 from = 0;            // the source address; 0 leaves it to the system
  clock::Duration delay{};  // nominal
  std::string note;         // for the log
};

Outgoing Datagram(std::vector<std::uint8_t> bytes) {
  Outgoing out;
  out.bytes = std::move(bytes);
  return out;
}

std::vector<Outgoing> Spoil(std::uint16_t type, std::vector<Field> fields,
                            const std::optional<Fault>& fault) {
  if (!fault) {
    return {Datagram(wire::EncodeReply(type, fields))};
  }
  switch (fault->kind) {
    case FaultKind::kDrop:
      return {};
    case FaultKind::kDelay:
      break;
    case FaultKind::kDuplicate: {
      auto bytes = wire::EncodeReply(type, fields);
      return {Datagram(bytes), Datagram(bytes)};
    }
    case FaultKind::kWrongType:
      type = type == wire::kDiscoveryResponse ? wire::kStaticConfigResponse : wire::kDiscoveryResponse;
      break;
    case FaultKind::kForeignMac:
      if (Field* mac = FindField(fields, Code::kMac); mac != nullptr && !mac->value.empty()) {
        mac->value[0] ^= 0x02;
      }
      break;
    case FaultKind::kMalformedField:
      if (Field* mac = FindField(fields, Code::kMac); mac != nullptr) {
        mac->value.resize(5);
      } else {
        fields.insert(fields.begin(), Field{static_cast<std::uint8_t>(Code::kMac), {0x00, 0x40, 0x9d, 0, 0}});
      }
      break;
    case FaultKind::kTruncated: {
      auto bytes = wire::EncodeReply(type, fields);
      bytes.resize(TruncationPoint(fields));
      return {Datagram(std::move(bytes))};
    }
    case FaultKind::kOversize:
      PadToOversize(fields);
      break;
    case FaultKind::kCutBeforeResult: {
      auto bytes = wire::EncodeReply(type, fields);
      std::size_t offset = wire::kHeaderSize;
      for (const Field& field : fields) {
        if (field.code == static_cast<std::uint8_t>(Code::kResultFlag)) {
          bytes.resize(offset + 1);  // its code byte, and no more
          break;
        }
        offset += 2 + field.value.size();
      }
      return {Datagram(std::move(bytes))};
    }
    case FaultKind::kFlagWithoutCode:
      if (Field* flag = FindField(fields, Code::kResultFlag); flag != nullptr) {
        flag->value.assign(1, kResultFailure);
        std::erase_if(fields,
                      [](const Field& f) { return f.code == static_cast<std::uint8_t>(Code::kErrorCode); });
      }
      break;
  }
  return {Datagram(wire::EncodeReply(type, fields))};
}

}  // namespace

FieldSet FieldSet::Discovery() {
  FieldSet set = None();
  for (Code code : {Code::kMac, Code::kIp, Code::kNetmask, Code::kGateway, Code::kDns, Code::kDhcp,
                    Code::kNetworkName, Code::kDomain, Code::kHwType, Code::kHwRevision, Code::kFirmware,
                    Code::kDeviceName, Code::kRealPort, Code::kPortCount}) {
    set = set.With(code);
  }
  return set;
}

std::vector<Converter> GenerateConverters(std::size_t count, const GeneratorOptions& options) {
  // Keeps generated MACs clear of the default converter (00:40:9d:00:00:01) and of each other.
  constexpr std::uint32_t kFirstMacSerial = 0x3a0001;
  std::vector<Converter> converters;
  converters.reserve(count);
  std::uint32_t host = HostOrder(options.first_ip);
  const std::uint32_t mask = HostOrder(options.netmask);
  for (std::size_t i = 0; i < count; ++i) {
    while ((host & 0xff) == 0 || (host & 0xff) == 0xff) {
      ++host;
    }
    Converter c;
    const std::uint32_t serial = (kFirstMacSerial + static_cast<std::uint32_t>(i)) & 0xffffff;
    c.mac = {0x00,
             0x40,
             0x9d,
             static_cast<std::uint8_t>(serial >> 16),
             static_cast<std::uint8_t>(serial >> 8),
             static_cast<std::uint8_t>(serial)};
    c.ip = NetworkOrder(host);
    c.netmask = options.netmask;
    c.gateway = NetworkOrder((host & mask) | 1);
    c.dns = c.gateway;
    char name[32];
    std::snprintf(name, sizeof name, "kt4-%04zu", i + 1);
    c.network_name = name;
    c.password = options.password;
    converters.push_back(std::move(c));
    ++host;
  }
  return converters;
}

struct DiscoveryResponder::Impl {
  // One converter and what the responder keeps about it.
  struct Simulated {
    explicit Simulated(Converter c) : settings(std::move(c)) {}

    Converter settings;
    std::optional<Fault> fault;
    // The silence is over when this time has passed and the count below has reached zero; the
    // default values mean none.
    clock::TimePoint silent_until{};
    unsigned silent_requests = 0;

    bool Silent(clock::TimePoint now) const { return now < silent_until || silent_requests > 0; }
  };

  explicit Impl(ResponderOptions o) : options(std::move(o)) {
    for (Converter& c : options.converters) {
      converters.emplace_back(std::move(c));
    }
    options.converters.clear();
    silence = options.reboot_silence;
    reply_delay = options.reply_delay;
    if (options.interfaces.empty()) {
      options.interfaces.push_back(kLoopback);
    }
    loopback_only = std::all_of(options.interfaces.begin(), options.interfaces.end(), IsLoopback);
    port = options.port;
  }

  // Finds the first match. The pointer is good only while `mutex` is held, since AddConverter may
  // grow the vector and move its elements.
  Simulated* Find(const Mac& mac) {
    for (Simulated& s : converters) {
      if (s.settings.mac == mac) {
        return &s;
      }
    }
    return nullptr;
  }

  void Log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    }
  }

  bool OpenSocket(std::string* error);
  void CloseSockets();
  void Run();
  // Handles every datagram waiting on the socket (at most `limit`), then sends every reply due by the
  // clock service's now. The caller holds `processing`.
  void Process(std::vector<std::uint8_t>& buffer, int limit);
  std::vector<Outgoing> Handle(std::span<const std::uint8_t> datagram, Ipv4 address, std::uint16_t from_port);
  std::vector<Outgoing> Answer(Simulated& s, const wire::Request& request);
  void Send(const Outgoing& out);

  // Set by the constructor, read-only afterwards (the converters have moved to `converters`).
  ResponderOptions options;
  bool loopback_only = true;

  // Start and Stop against each other.
  mutable std::mutex lifecycle;
  std::thread thread;
  int socket = -1;  // opened and closed by Start and Stop around the thread and the settle hook
  int wake = -1;    // eventfd that Stop writes to end the thread's wait
  int settle_hook = 0;

  // Held by whoever reads the socket and sends replies: the thread, or a settle of the clock service on
  // a test's thread. Guards the replies waiting for their due time and the settle hook's buffer.
  std::mutex processing;
  // Replies by due time; equal times keep their order, so a burst leaves in converter order.
  std::multimap<clock::TimePoint, Outgoing> pending;
  std::vector<std::uint8_t> settle_buffer;

  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::size_t> replies_sent{0};

  // Guards everything below: the thread changes converters while handling requests, callers read and
  // change them from other threads.
  mutable std::mutex mutex;
  mutable std::condition_variable request_arrived;
  std::vector<Simulated> converters;
  std::optional<Fault> common_fault;
  RebootSilence silence;
  clock::Duration reply_delay{};
  std::vector<ReceivedRequest> requests;
};

bool DiscoveryResponder::Impl::OpenSocket(std::string* error) {
  // Reads errno before anything else can change it.
  auto fail = [&](const char* step, const std::string& detail = {}) {
    const int code = errno;
    if (error != nullptr) {
      *error = step + detail + ": " + std::strerror(code);
    }
    CloseSockets();
    return false;
  };
  socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    return fail("socket");
  }
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    return fail("eventfd");
  }
  // Bound to the group address, the socket sees only datagrams sent to the group; with
  // IP_MULTICAST_ALL off it sees only the memberships it joins itself, not those of other sockets. No
  // address reuse: two responders on one port would both answer every request, so the port is held
  // alone (port 0 gives one of the system's choosing).
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = kMulticastGroup;
  local.sin_port = htons(port.load());
  if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    if (errno == EADDRINUSE) {
      const std::string held = "UDP port " + std::to_string(port.load()) +
                               " is held by another program (another simulator?); choose another port";
      if (error != nullptr) {
        *error = held;
      }
      CloseSockets();
      return false;
    }
    return fail("bind 224.0.5.128");
  }
  int zero = 0;
  if (::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) {
    return fail("IP_MULTICAST_ALL");
  }
  for (Ipv4 interface : options.interfaces) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = kMulticastGroup;
    membership.imr_interface.s_addr = interface;
    const std::string where = FormatIpv4(interface);
    if (::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
      return fail("IP_ADD_MEMBERSHIP on ", where);
    }
  }
  // Best effort: a smaller buffer only makes a burst slower, never wrong.
  int buffer = kSocketBufferBytes;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return fail("getsockname");
  }
  // With port 0 the number is known only after bind. It is kept after Stop, so a later Start asks
  // for the same port again.
  port = ntohs(local.sin_port);
  return true;
}

void DiscoveryResponder::Impl::CloseSockets() {
  if (socket >= 0) {
    ::close(socket);
    socket = -1;
  }
  if (wake >= 0) {
    ::close(wake);
    wake = -1;
  }
}

void DiscoveryResponder::Impl::Send(const Outgoing& out) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = out.address;
  to.sin_port = htons(out.port);
  iovec vector{const_cast<std::uint8_t*>(out.bytes.data()), out.bytes.size()};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  // The source address, when the converter has one of its own: IP_PKTINFO's ipi_spec_dst.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (out.from != 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = out.from;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(out.bytes.size())) {
    replies_sent.fetch_add(1);
    if (options.log) {
      Log("reply: " + out.note + ", " + std::to_string(out.bytes.size()) + " bytes to " +
          Endpoint(out.address, out.port));
    }
  } else if (options.log) {
    Log("reply to " + Endpoint(out.address, out.port) + " not sent: " + std::strerror(errno));
  }
}

// Waits for a datagram, for the first due reply or for Stop, then runs one pass. `processing` is
// not held during the wait, so a settle on another thread can work meanwhile; when that has read
// the datagram first, the pass here finds nothing and goes on.
void DiscoveryResponder::Impl::Run() {
  std::vector<std::uint8_t> buffer(kReceiveBufferBytes);
  while (!stopping.load()) {
    int timeout = kResponderIdleWaitMs;
    {
      std::lock_guard lock(processing);
      // In virtual time the due times do not follow real time, so no timeout is derived from them;
      // the settle hook sends those replies.
      if (!pending.empty() && !clock::IsVirtual()) {
        auto left = pending.begin()->first - clock::Now();
        // Rounded up: rounding down would turn 0.4 ms into 0 and spin until the reply is due. An
        // overdue reply gives 0, a far one the idle wait.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kResponderIdleWaitMs));
      }
    }
    // The loop does not read `wake`: once Stop has written to it, it stays readable, so a wait
    // that starts after the write also ends at once.
    pollfd watched[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      Log(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    std::lock_guard lock(processing);
    Process(buffer, kMaxDatagramsPerPass);
  }
}

// Puts the replies into the queue first and sends afterwards, so a reply with a shorter delay can
// overtake an earlier one. `limit` bounds only the reading.
void DiscoveryResponder::Impl::Process(std::vector<std::uint8_t>& buffer, int limit) {
  for (int i = 0; i < limit; ++i) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      break;  // drained (EAGAIN), or an error that the next poll reports again
    }
    const Ipv4 address = from.sin_addr.s_addr;
    const std::uint16_t from_port = ntohs(from.sin_port);
    for (Outgoing& out : Handle({buffer.data(), static_cast<std::size_t>(n)}, address, from_port)) {
      const auto due = clock::Deadline(out.delay);
      pending.emplace(due, std::move(out));
    }
  }
  // Taken once, after the reading, so replies that fall due while others are being sent wait for
  // the next pass and the loop is bounded.
  const auto now = clock::Now();
  while (!pending.empty() && pending.begin()->first <= now) {
    Send(pending.begin()->second);
    pending.erase(pending.begin());
  }
}

std::vector<Outgoing> DiscoveryResponder::Impl::Handle(std::span<const std::uint8_t> datagram, Ipv4 address,
                                                       std::uint16_t from_port) {
  ReceivedRequest record;
  record.bytes.assign(datagram.begin(), datagram.end());
  record.type = datagram.size() >= 6 ? static_cast<std::uint16_t>((datagram[4] << 8) | datagram[5]) : 0;
  record.source_address = address;
  record.source_port = from_port;
  record.received_at = std::chrono::steady_clock::now();
  auto request = wire::ParseRequest(datagram);
  if (request) {
    record.well_formed = true;
    record.target = request->target;
  }
  const std::string source = Endpoint(address, from_port);
  if (!request) {
    Log("ignored: malformed datagram of " + std::to_string(datagram.size()) + " bytes from " + source);
  } else if (loopback_only && !IsLoopback(address)) {
    Log("ignored: " + std::string(TypeName(request->type)) + " from " + source + ", not a loopback address");
    request.reset();
  } else {
    Log("request from " + source + ": " + DescribeRequest(*request));
  }

  std::vector<Outgoing> replies;
  std::vector<std::string> notes;
  {
    std::lock_guard lock(mutex);
    if (options.record_requests) {
      requests.push_back(std::move(record));
      request_arrived.notify_all();
    }
    if (!request) {
      return {};
    }
    const bool everyone = request->type == wire::kDiscoveryRequest && request->target == kEveryConverter;
    const auto now = clock::Now();
    for (Simulated& s : converters) {
      if (!everyone && s.settings.mac != request->target) {
        continue;
      }
      if (s.settings.switched_off) {
        if (!everyone) {
          notes.push_back(FormatMac(s.settings.mac) + " is switched off: no reply");
        }
        continue;
      }
      if (s.Silent(now)) {
        if (s.silent_requests > 0) {
          --s.silent_requests;
        }
        notes.push_back(FormatMac(s.settings.mac) + " is restarting: no reply");
        continue;
      }
      for (Outgoing& out : Answer(s, *request)) {
        out.address = address;
        out.port = from_port;
        out.from = s.settings.reply_from;
        replies.push_back(std::move(out));
      }
    }
  }
  for (const std::string& note : notes) {
    Log(note);
  }
  return replies;
}

// Runs under `mutex`. Applies the request to the converter, takes the next fault and returns the
// finished datagrams without their destination. A fault spoils only the reply: a dropped
// configuration reply still leaves the new settings in place.
std::vector<Outgoing> DiscoveryResponder::Impl::Answer(Simulated& s, const wire::Request& request) {
  Converter& c = s.settings;
  std::uint16_t type = 0;
  std::vector<Field> fields;
  std::string outcome;
  if (request.type == wire::kDiscoveryRequest) {
    type = wire::kDiscoveryResponse;
    fields = DiscoveryFields(c);
  } else {
    const bool accepted = request.password == c.password;
    type = static_cast<std::uint16_t>(request.type + 1);
    fields = ResultFields(c.mac, accepted);
    outcome = accepted ? ", accepted" : ", Authentication Failure";
    if (accepted) {
      switch (request.type) {
        case wire::kStaticConfigRequest:
          c.ip = request.ip;
          c.netmask = request.netmask;
          c.gateway = request.gateway;
          // A static address switches DHCP off; a DHCP request changes only the switch and leaves
          // the address as it was.
          c.dhcp = false;
          break;
        case wire::kDhcpConfigRequest:
          c.dhcp = request.dhcp != 0;
          break;
        case wire::kRebootRequest:
          // The reply to the reboot itself still goes out, because Handle tested the silence
          // before calling here.
          s.silent_until =
              silence.time > clock::Duration::zero() ? clock::Deadline(silence.time) : clock::TimePoint{};
          s.silent_requests = silence.requests;
          break;
        default:
          break;
      }
    }
  }

  std::optional<Fault> fault;
  // A converter's own fault comes before the common one. A count on the common fault runs over all
  // converters together: with 3, a discovery answered by ten without faults of their own spoils
  // the first three replies only.
  std::optional<Fault>& slot = s.fault ? s.fault : common_fault;
  if (slot) {
    fault = slot;
    if (slot->replies && --*slot->replies == 0) {
      slot.reset();
    }
  }
  auto out = Spoil(type, std::move(fields), fault);
  const clock::Duration delay =
      reply_delay + (fault && fault->kind == FaultKind::kDelay ? fault->delay : clock::Duration{});
  for (Outgoing& o : out) {
    o.delay = delay;
    // Names the type from before Spoil: a reply sent with the wrong type is logged under the one
    // it was built as, with the fault beside it.
    o.note = std::string(TypeName(type)) + " from " + FormatMac(c.mac) + outcome +
             (fault ? std::string(", fault: ") + FaultName(fault->kind) : "");
  }
  return out;
}

DiscoveryResponder::DiscoveryResponder(ResponderOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// The thread works on impl_ through a plain pointer and must be joined before the object goes;
// destroying a joinable std::thread would end the process.
DiscoveryResponder::~DiscoveryResponder() {
  Stop();
}

bool DiscoveryResponder::Start(std::string* error) {
  std::lock_guard life(impl_->lifecycle);
  if (impl_->running.load()) {
    if (error != nullptr) {
      *error = "already running";
    }
    return false;
  }
  if (!impl_->options.allow_shared_macs) {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->converters.size(); ++i) {
      for (std::size_t j = i + 1; j < impl_->converters.size(); ++j) {
        if (impl_->converters[i].settings.mac == impl_->converters[j].settings.mac) {
          if (error != nullptr) {
            *error = "two converters share the MAC " + FormatMac(impl_->converters[i].settings.mac);
          }
          return false;
        }
      }
    }
  }
  if (!impl_->OpenSocket(error)) {
    return false;
  }
  try {
    impl_->settle_buffer.resize(kReceiveBufferBytes);
    impl_->stopping = false;
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  } catch (const std::exception& e) {
    if (error != nullptr) {
      *error = std::string("cannot start the responder's thread: ") + e.what();
    }
    impl_->CloseSockets();
    return false;
  }
  // In virtual time a test's waits settle the responder: it handles what reached it and sends what is due
  // on the waiting thread, so nothing depends on when its own thread gets to run.
  impl_->settle_hook = clock::AddSettleHook([impl = impl_.get()] {
    std::lock_guard lock(impl->processing);
    impl->Process(impl->settle_buffer, std::numeric_limits<int>::max());
  });
  impl_->running = true;
  return true;
}

// The order matters: the flag is set before the wake-up, so the thread sees it when its wait ends,
// and the descriptors are closed only after the join, since the thread still polls them. Replies
// that wait for their time are dropped unsent. When nothing is running, it does nothing.
void DiscoveryResponder::Stop() {
  std::lock_guard life(impl_->lifecycle);
  if (!impl_->running.load()) {
    return;
  }
  clock::RemoveSettleHook(impl_->settle_hook);
  impl_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
  impl_->CloseSockets();
  impl_->pending.clear();
  impl_->running = false;
}

bool DiscoveryResponder::Running() const {
  return impl_->running.load();
}

std::uint16_t DiscoveryResponder::Port() const {
  return impl_->port.load();
}

std::vector<Converter> DiscoveryResponder::Converters() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Converter> out;
  out.reserve(impl_->converters.size());
  for (const auto& s : impl_->converters) {
    out.push_back(s.settings);
  }
  return out;
}

std::optional<Converter> DiscoveryResponder::FindConverter(const Mac& mac) const {
  std::lock_guard lock(impl_->mutex);
  if (auto* s = impl_->Find(mac)) {
    return s->settings;
  }
  return std::nullopt;
}

bool DiscoveryResponder::AddConverter(const Converter& converter) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->Find(converter.mac) != nullptr) {
    return false;
  }
  impl_->converters.emplace_back(converter);
  return true;
}

// Replaces the settings only; a fault or a silence in progress stays. The MAC is the key and
// cannot be changed this way.
bool DiscoveryResponder::ReplaceConverter(const Converter& converter) {
  std::lock_guard lock(impl_->mutex);
  auto* s = impl_->Find(converter.mac);
  if (s == nullptr) {
    return false;
  }
  s->settings = converter;
  return true;
}

bool DiscoveryResponder::IsSilent(const Mac& mac) const {
  std::lock_guard lock(impl_->mutex);
  auto* s = impl_->Find(mac);
  return s != nullptr && s->Silent(clock::Now());
}

bool DiscoveryResponder::SetSwitchedOff(const Mac& mac, bool off) {
  std::lock_guard lock(impl_->mutex);
  auto* s = impl_->Find(mac);
  if (s == nullptr) {
    return false;
  }
  s->settings.switched_off = off;
  return true;
}

// Holds for reboots accepted from now on; a silence that has begun keeps its own limits.
void DiscoveryResponder::SetRebootSilence(const RebootSilence& silence) {
  std::lock_guard lock(impl_->mutex);
  impl_->silence = silence;
}

void DiscoveryResponder::SetReplyDelay(clock::Duration nominal) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply_delay = nominal;
}

// There is one common slot and one per converter, so a new fault replaces the old one in its slot
// instead of queueing behind it.
void DiscoveryResponder::InjectFault(const Fault& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->common_fault = fault;
}

bool DiscoveryResponder::InjectFault(const Mac& mac, const Fault& fault) {
  std::lock_guard lock(impl_->mutex);
  auto* s = impl_->Find(mac);
  if (s == nullptr) {
    return false;
  }
  s->fault = fault;
  return true;
}

void DiscoveryResponder::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->common_fault.reset();
  for (auto& s : impl_->converters) {
    s.fault.reset();
  }
}

std::vector<ReceivedRequest> DiscoveryResponder::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t DiscoveryResponder::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void DiscoveryResponder::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// Waits in real time until the recorded requests number `count`, those already there included; if
// they do so at the call, it returns true at once. ClearRequests starts the number again, and with
// recording off it stays 0.
bool DiscoveryResponder::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->request_arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// Counts datagrams, so a duplicate adds two and a dropped reply none. Stop and Start do not reset
// it.
std::size_t DiscoveryResponder::RepliesSent() const {
  return impl_->replies_sent.load();
}

}  // namespace kt4::sim
