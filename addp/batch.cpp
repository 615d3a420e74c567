// Many requests in flight at once over a few shared sockets, for kt4ctl.
#include "addp/batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "addp/context.h"
#include "addp/receiver.h"

namespace kt4::addp {
namespace {

using Mac = std::array<std::uint8_t, 6>;
using RealClock = std::chrono::steady_clock;

// What one waiting reply may cost a receive buffer, to be sure: the kernel counts a small datagram on
// loopback as 0.8 to 2.3 KB (measured here), and some network cards hand over a whole page per datagram.
constexpr int kReplyCost = 4096;
// Enough sockets per interface to reach the window with a stock kernel's receive buffer (212992 bytes
// granted as 425984: about a hundred replies each), and at most 64 sockets in all.
constexpr std::size_t kMaxSocketsPerInterface = 8;
constexpr std::size_t kMaxSockets = 64;
// The pace of sending: bursts of at most 32 datagrams, 4000 a second on average (1000 requests take a
// quarter of a second). Every converter reads every request, since all go to the multicast group, and a
// small device reads them more slowly than a computer sends. Real time, never the clock service: the
// pace is no wait of the protocol, and in a test's virtual time it must not move the clock.
constexpr double kSendBurst = 32;
constexpr std::chrono::microseconds kSendInterval{250};
// A request whose replies may have been dropped goes out again at most this often. A socket's share
// halves at every drop, so eight repeats take it from the window down to one.
constexpr unsigned kMaxRepeats = 8;

std::uint64_t Key(const Mac& mac) {
  std::uint64_t key = 0;
  for (std::uint8_t byte : mac) {
    key = key << 8 | byte;
  }
  return key;
}

MessageType ReplyType(BatchOperation operation) {
  switch (operation) {
    case BatchOperation::kQuery:
      break;
    case BatchOperation::kReboot:
      return kRebootResponse;
    case BatchOperation::kSetNetwork:
      return kStaticConfigResponse;
    case BatchOperation::kSetDhcp:
      return kDhcpConfigResponse;
  }
  return kDiscoveryResponse;
}

bool IsReplyType(std::uint16_t type) {
  return type == kDiscoveryResponse || type == kStaticConfigResponse || type == kRebootResponse ||
         type == kDhcpConfigResponse;
}

}  // namespace

struct RequestBatch::Impl {
  // One socket of the run, bound to one local interface.
  struct Channel {
    net::UdpSocket socket;
    net::Ipv4 interface = 0;
    std::size_t capacity = 1;     // requests it may carry at once
    std::size_t outstanding = 0;  // requests waiting on it now
    std::uint32_t drops_seen = 0;
    std::uint64_t overflows_seen = 0;  // the receiver's drops for want of room
  };

  // One request, from Submit until it ends.
  struct Entry {
    std::size_t tag = 0;
    BatchRequest request;
    std::uint64_t serial = 0;  // tells a queue element of this request from one of an earlier one
    bool queued = false;       // in `ready` or `later`, waiting for its turn
    bool holds_slot = false;   // counts in the window: from its first datagram until it ends
    bool in_flight = false;    // sent, waiting for a reply until `deadline`
    bool choosing = false;     // the exchange is the query for its interface
    bool request_sent = false;
    std::optional<net::Ipv4> interface;
    clock::TimePoint deadline{};
    std::vector<std::uint16_t> waiting_on;  // channels whose share it takes now
    std::vector<std::uint16_t> heard_on;    // channels a reply to the current exchange may come on
    unsigned repeats = 0;
    unsigned sends = 0;
    bool replies_lost = false;
    // Looking for twins (check_twins): the first exchange was answered, and until `deadline` a second
    // converter answering with the MAC is listened for. `held` is the result it ends with otherwise (for
    // the query of its interface: none, the request goes next).
    bool twins_checked = false;
    bool settling = false;
    std::uint32_t first_identity = 0;
    std::optional<BatchResult> held;
  };
  using QueueItem = std::pair<std::uint64_t, std::uint64_t>;  // key, serial

  Impl(AddpContext* c, std::string_view p, BatchOptions o) : context(c), password(p), options(o) {
    options.window = std::max<std::size_t>(options.window, 1);
  }
  ~Impl() { std::fill(password.begin(), password.end(), '\0'); }

  bool Valid(const QueueItem& item) const {
    auto it = entries.find(item.first);
    return it != entries.end() && it->second.serial == item.second && it->second.queued;
  }

  void QueueFront(std::uint64_t key, Entry& entry) {
    entry.queued = true;
    ready.emplace_front(key, entry.serial);
  }

  // Gives back the entry's share of its sockets and its deadline.
  void Release(std::uint64_t key, Entry& entry) {
    for (std::uint16_t channel : entry.waiting_on) {
      --channels[channel].outstanding;
    }
    entry.waiting_on.clear();
    if (entry.in_flight || entry.settling) {
      deadlines.erase({entry.deadline, key});
      entry.in_flight = false;
      entry.settling = false;
    }
  }

  // Gives back the entry's slot of the window (it takes one again if it has more to send).
  void ReleaseSlot(Entry& entry) {
    if (entry.holds_slot) {
      entry.holds_slot = false;
      --active;
    }
  }

  BatchResult ResultOf(const Entry& entry) const {
    BatchResult result;
    result.tag = entry.tag;
    result.request = entry.request;
    result.sends = entry.sends;
    result.replies_lost = entry.replies_lost;
    return result;
  }

  void Finish(std::unordered_map<std::uint64_t, Entry>::iterator it, BatchResult result) {
    Release(it->first, it->second);
    if (it->second.holds_slot) {
      --active;
    }
    entries.erase(it);
    ended.push_back(std::move(result));
  }

  void Fail(std::unordered_map<std::uint64_t, Entry>::iterator it) {
    BatchResult result = ResultOf(it->second);
    Finish(it, std::move(result));
  }

  // A channel on `interface` with room for one more request: an open one, else a new one.
  enum : int { kFull = -1, kUnavailable = -2 };
  int ChannelFor(net::Ipv4 interface) {
    std::size_t on_interface = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (channels[i].interface == interface) {
        ++on_interface;
        if (channels[i].outstanding < channels[i].capacity) {
          return static_cast<int>(i);
        }
      }
    }
    if (on_interface < kMaxSocketsPerInterface && channels.size() < kMaxSockets) {
      if (std::optional<int> opened = Open(interface)) {
        return *opened;
      }
    }
    return on_interface == 0 ? kUnavailable : kFull;
  }

  std::optional<int> Open(net::Ipv4 interface) {
    std::optional<net::UdpSocket> socket =
        net::UdpSocket::OpenOnInterface(interface, static_cast<int>(context->ttl));
    if (!socket) {
      return std::nullopt;
    }
    if (options.receive_buffer_bytes > 0) {
      socket->SetReceiveBuffer(options.receive_buffer_bytes);
    }
    if (receiver == nullptr) {
      return std::nullopt;
    }
    Channel channel{std::move(*socket), interface};
    const int granted = channel.socket.ReceiveBufferBytes().value_or(0);
    channel.capacity = options.requests_per_socket > 0
                           ? options.requests_per_socket
                           : std::max<std::size_t>(1, static_cast<std::size_t>(granted / kReplyCost));
    channel.capacity = std::min(channel.capacity, per_socket);
    channel.drops_seen = channel.socket.Drops().value_or(0);
    try {
      channels.push_back(std::move(channel));
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    receiver->Watch(channels.back().socket);  // its index is the channel's: both only grow, together
    summary.most_sockets = std::max(summary.most_sockets, channels.size());
    return static_cast<int>(channels.size() - 1);
  }

  void Refill() {
    const auto now = RealClock::now();
    tokens = std::min(kSendBurst, tokens + std::chrono::duration<double>(now - refilled) /
                                               std::chrono::duration<double>(kSendInterval));
    refilled = now;
  }

  // Moves the requests whose turn has come from `later` to the end of `ready`.
  void Promote() {
    const clock::TimePoint now = clock::Now();
    while (!later.empty() && later.begin()->first <= now) {
      ready.push_back(later.begin()->second);
      later.erase(later.begin());
    }
  }

  // Sends what may go now, in order. True when the next request waits for the pace alone.
  bool Dispatch() {
    while (!ready.empty()) {
      if (!Valid(ready.front())) {
        ready.pop_front();
        continue;
      }
      const std::uint64_t key = ready.front().first;
      auto it = entries.find(key);
      Entry& entry = it->second;
      if (!entry.holds_slot && active >= options.window) {
        return false;
      }
      if (addresses.empty()) {
        ready.pop_front();
        Fail(it);
        continue;
      }
      // A query goes to every interface, as does the query that finds a request's interface; with one
      // address that interface is known without any traffic, unless the request asks first all the same.
      const bool query = entry.request.operation == BatchOperation::kQuery;
      if (!query && !entry.interface && addresses.size() == 1 && !entry.request.query_first) {
        entry.interface = addresses.front();
      }
      const bool everywhere = query || !entry.interface;
      std::vector<std::uint16_t> chosen;
      bool unavailable = false;
      const std::span<const net::Ipv4> targets = everywhere
                                                     ? std::span<const net::Ipv4>(addresses)
                                                     : std::span<const net::Ipv4>(&*entry.interface, 1);
      for (net::Ipv4 address : targets) {
        const int channel = ChannelFor(address);
        if (channel == kUnavailable) {
          unavailable = true;
          break;
        }
        if (channel == kFull) {
          return false;
        }
        chosen.push_back(static_cast<std::uint16_t>(channel));
      }
      if (unavailable) {  // as a request whose sockets cannot be opened: no reply
        ready.pop_front();
        Fail(it);
        continue;
      }
      Refill();
      if (tokens < 1) {
        return true;
      }
      tokens -= static_cast<double>(chosen.size());

      std::optional<Request> datagram;
      const std::string_view secret(password);
      if (everywhere) {
        datagram = BuildDiscoveryRequest(context->magic, entry.request.mac.data());
      } else if (entry.request.operation == BatchOperation::kReboot) {
        datagram = BuildRebootRequest(context->magic, entry.request.mac.data(), secret);
      } else if (entry.request.operation == BatchOperation::kSetNetwork) {
        datagram = BuildStaticConfigRequest(context->magic, entry.request.mac.data(), entry.request.ip,
                                            entry.request.netmask, entry.request.gateway, secret);
      } else {
        datagram =
            BuildDhcpConfigRequest(context->magic, entry.request.mac.data(), entry.request.dhcp, secret);
      }
      ready.pop_front();
      entry.queued = false;
      if (!datagram) {  // Submit refused the password already; nothing is ever sent but what a builder made
        Fail(it);
        continue;
      }
      for (std::uint16_t channel : chosen) {
        // A send that fails shows as a time-out, as for a single request.
        channels[channel].socket.SendTo(context->group_address, context->port, datagram->view());
        ++channels[channel].outstanding;
        if (std::find(entry.heard_on.begin(), entry.heard_on.end(), channel) == entry.heard_on.end()) {
          entry.heard_on.push_back(channel);
        }
      }
      entry.waiting_on = std::move(chosen);
      entry.choosing = everywhere && !query;
      entry.request_sent = entry.request_sent || !entry.choosing;
      entry.sends += static_cast<unsigned>(entry.waiting_on.size());
      entry.deadline = clock::Deadline(context->request_timeout);
      deadlines.insert({entry.deadline, key});
      entry.in_flight = true;
      if (!entry.holds_slot) {
        entry.holds_slot = true;
        ++active;
      }
    }
    return false;
  }

  // Waits for replies until the next deadline or turn, at most one slice; with `paced`, only until the
  // pace lets the next datagram go. Fills `received`.
  int Wait(bool paced, std::vector<Receiver::Datagram>& received) {
    if (paced) {
      const auto left = std::chrono::duration_cast<clock::Duration>(
          std::chrono::duration<double>(kSendInterval) * std::max(0.0, 1.0 - tokens));
      return receiver->Wait(left, received, net::WaitClock::kReal);
    }
    const clock::TimePoint now = clock::Now();
    clock::TimePoint end =
        now + std::chrono::duration_cast<clock::TimePoint::duration>(clock::Real(context->request_slice));
    if (!deadlines.empty()) {
      end = std::min(end, deadlines.begin()->first);
    }
    if (!later.empty()) {
      end = std::min(end, later.begin()->first);
    }
    const auto timeout =
        std::max(clock::Duration::zero(), std::chrono::duration_cast<clock::Duration>(end - now));
    return receiver->Wait(timeout, received);
  }

  void Drain(const std::vector<Receiver::Datagram>& received) {
    for (const Receiver::Datagram& datagram : received) {
      if (datagram.socket < channels.size()) {
        Take(static_cast<std::uint16_t>(datagram.socket), datagram.bytes, datagram.source);
      }
    }
  }

  // One datagram from a channel: the reply of the request in flight to its MAC, if it is one.
  void Take(std::uint16_t channel, std::span<const std::uint8_t> datagram, net::Ipv4 source) {
    if (datagram.size() < kHeaderSize) {
      return;
    }
    const auto type = static_cast<std::uint16_t>(datagram[4] << 8 | datagram[5]);
    if (!IsReplyType(type)) {
      return;
    }
    PrepareRecord(context->magic, scratch);
    if (!AcceptBytes(context->magic, datagram, type, kEveryMac, scratch)) {
      return;
    }
    Mac mac;
    std::memcpy(mac.data(), scratch.device.mac, 6);
    const std::uint64_t key = Key(mac);
    const std::uint32_t identity = ConverterAddress({scratch.device, source, type == kDiscoveryResponse});
    auto it = entries.find(key);
    const bool taken = [&] {
      if (it == entries.end()) {
        return false;
      }
      const Entry& entry = it->second;
      const bool discovery = entry.choosing || entry.request.operation == BatchOperation::kQuery;
      return type == (discovery ? kDiscoveryResponse : ReplyType(entry.request.operation)) &&
             std::find(entry.heard_on.begin(), entry.heard_on.end(), channel) != entry.heard_on.end();
    }();
    if (!taken) {
      // No request waits for it: it answered an ended exchange (or it is another program's).
      NoteLateAnswer(key, type, identity);
      return;
    }
    Entry& entry = it->second;
    std::optional<net::Ipv4> local = channels[channel].socket.LocalAddress();
    if (!local) {
      return;
    }
    scratch.device.local_address = *local;
    if (entry.settling) {
      if (identity != entry.first_identity) {
        NoteAnswer(key, type, entry, identity);
        BatchResult result = ResultOf(entry);
        result.result = kTwoConverters;
        result.twins = {entry.first_identity, identity};
        result.request_sent = !entry.choosing && entry.request.operation != BatchOperation::kQuery;
        Finish(it, std::move(result));
      }
      return;  // the same converter again: on another interface, or a repeated datagram
    }
    NoteAnswer(key, type, entry, identity);
    Release(it->first, entry);
    entry.queued = false;  // a repeat waiting for its turn is not needed any more
    const bool settle = entry.request.check_twins && !entry.twins_checked;
    if (entry.choosing && settle) {
      entry.interface = *local;
      StartSettling(it->first, entry, identity, std::nullopt);
      return;
    }
    if (entry.choosing) {
      // The interface is found; the request itself goes next, ahead of the requests not yet begun.
      entry.interface = *local;
      entry.choosing = false;
      entry.heard_on.clear();
      entry.serial = ++serials;
      QueueFront(it->first, entry);
      return;
    }
    BatchResult result = ResultOf(entry);
    result.source = source;
    if (entry.request.operation == BatchOperation::kQuery) {
      result.result = 0;
      result.device = scratch.device;
    } else {
      // A reply cut short before its result field says nothing of the outcome: never a success.
      result.result = (scratch.result_fields & kResultFlag) != 0 ? scratch.result_flag : kReplyCutShort;
      result.error_code = (scratch.result_fields & kResultErrorCode) != 0 ? scratch.error_code : 0;
      if ((scratch.result_fields & kResultMessage) != 0) {
        result.message = scratch.result_message;
      }
    }
    result.replies_lost = false;
    if (settle) {
      StartSettling(it->first, entry, identity, std::move(result));
      return;
    }
    Finish(it, std::move(result));
  }

  // Which converters answered the entry's exchange of this reply type: the first answer makes it the
  // latest exchange of the type for the MAC, a second converter's answer adds to it.
  void NoteAnswer(std::uint64_t key, std::uint16_t type, const Entry& entry, std::uint32_t identity) {
    Answered& exchange = answered[key << 16 | type];
    if (!entry.settling) {
      exchange = {entry.tag, entry.request, {}};
    }
    if (std::find(exchange.addresses.begin(), exchange.addresses.end(), identity) ==
        exchange.addresses.end()) {
      exchange.addresses.push_back(identity);
    }
  }

  // A reply that no exchange waits for: from a converter that the latest exchange of its type for the
  // MAC did not hear, it is a second converter answering late.
  void NoteLateAnswer(std::uint64_t key, std::uint16_t type, std::uint32_t identity) {
    auto found = answered.find(key << 16 | type);
    if (found == answered.end()) {
      return;  // never asked for in this run: another program's
    }
    Answered& exchange = found->second;
    if (std::find(exchange.addresses.begin(), exchange.addresses.end(), identity) !=
        exchange.addresses.end()) {
      return;  // the same converter again: on another interface, or a repeated datagram
    }
    exchange.addresses.push_back(identity);
    summary.late_twins.push_back(
        {exchange.tag, exchange.request, {exchange.addresses.front(), identity}, type != kDiscoveryResponse});
  }

  // The first exchange is answered: its result waits kTwinWait for a second converter's answer. The
  // entry keeps no slot of the window meanwhile, so that the others are not held up.
  void StartSettling(std::uint64_t key, Entry& entry, std::uint32_t identity,
                     std::optional<BatchResult> result) {
    entry.twins_checked = true;
    entry.settling = true;
    entry.first_identity = identity;
    entry.held = std::move(result);
    ReleaseSlot(entry);
    entry.deadline = clock::Deadline(kTwinWait);
    deadlines.insert({entry.deadline, key});
  }

  // No second converter answered: the held result stands, or the request follows its interface's query.
  void Settled(std::unordered_map<std::uint64_t, Entry>::iterator it) {
    Entry& entry = it->second;
    Release(it->first, entry);
    if (entry.held) {
      BatchResult result = std::move(*entry.held);
      Finish(it, std::move(result));
      return;
    }
    entry.choosing = false;
    entry.heard_on.clear();
    entry.serial = ++serials;
    QueueFront(it->first, entry);
  }

  // Where the kernel dropped datagrams, the requests waiting on that socket may have lost their replies:
  // they go out again (a reboot excepted). Every socket then carries at most half as many as the one that
  // lost them did, at most once a pass, so that a run settles on what this computer keeps, and a request
  // is repeated at most once for each halving.
  void CheckDrops() {
    std::size_t dropping_capacity = 0;
    std::vector<std::uint64_t> affected;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      Channel& channel = channels[i];
      const std::uint32_t drops = channel.socket.Drops().value_or(channel.drops_seen);
      const std::uint64_t overflows = receiver->Overflowed(i);
      if (drops == channel.drops_seen && overflows == channel.overflows_seen) {
        continue;
      }
      summary.dropped +=
          static_cast<std::uint32_t>(drops - channel.drops_seen) + (overflows - channel.overflows_seen);
      channel.drops_seen = drops;
      channel.overflows_seen = overflows;
      dropping_capacity = std::max(dropping_capacity, channel.capacity);
      for (const auto& [deadline, key] : deadlines) {
        const Entry& entry = entries.at(key);
        if (std::find(entry.waiting_on.begin(), entry.waiting_on.end(), i) != entry.waiting_on.end() &&
            std::find(affected.begin(), affected.end(), key) == affected.end()) {
          affected.push_back(key);
        }
      }
    }
    if (dropping_capacity == 0) {
      return;
    }
    per_socket = std::min(per_socket, std::max<std::size_t>(1, dropping_capacity / 2));
    for (Channel& channel : channels) {
      channel.capacity = std::min(channel.capacity, per_socket);
    }
    // Repeats go to the front in their first order.
    for (auto key = affected.rbegin(); key != affected.rend(); ++key) {
      Entry& entry = entries.at(*key);
      const bool repeatable = entry.choosing || entry.request.operation != BatchOperation::kReboot;
      if (!repeatable || entry.repeats >= kMaxRepeats) {
        entry.replies_lost = true;
        continue;
      }
      Release(*key, entry);
      ++entry.repeats;
      ++summary.repeated;
      entry.serial = ++serials;
      QueueFront(*key, entry);
    }
  }

  void Expire() {
    const clock::TimePoint now = clock::Now();
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
      auto it = entries.find(deadlines.begin()->second);
      if (it->second.settling) {
        Settled(it);
      } else {
        Fail(it);
      }
    }
  }

  void Deliver(const std::function<void(const BatchResult&)>& done) {
    while (!ended.empty()) {
      std::vector<BatchResult> batch;
      batch.swap(ended);
      for (const BatchResult& result : batch) {
        ++summary.finished;
        if (done) {
          done(result);
        }
      }
    }
  }

  void FailAll() {
    while (!entries.empty()) {
      Fail(entries.begin());
    }
    ready.clear();
    later.clear();
  }

  // Before a stop: the answers held back to look for twins are what was heard.
  void EndSettling() {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, entry] : entries) {
      if (entry.settling && entry.held) {
        keys.push_back(key);
      }
    }
    for (std::uint64_t key : keys) {
      Settled(entries.find(key));
    }
  }

  // After a stop: what was left, counted, and forgotten.
  void Abandon() {
    for (const auto& [key, entry] : entries) {
      if (entry.request_sent) {
        ++summary.in_flight;
      } else {
        ++summary.unsent;
      }
    }
    entries.clear();
    ready.clear();
    later.clear();
    deadlines.clear();
    active = 0;
  }

  AddpContext* context;
  std::string password;
  BatchOptions options;

  // The latest exchange of each reply type that took an answer, until the run ends.
  struct Answered {
    std::size_t tag = 0;
    BatchRequest request;
    std::vector<std::uint32_t> addresses;  // the converter it took, then each other one that answered
  };
  std::unordered_map<std::uint64_t, Answered> answered;  // by Key(mac) << 16 | reply type

  // Every request not yet ended, by its MAC: a MAC has one at a time.
  std::unordered_map<std::uint64_t, Entry> entries;
  std::deque<QueueItem> ready;                       // turn come: repeats and second steps in front
  std::multimap<clock::TimePoint, QueueItem> later;  // turn to come
  std::set<std::pair<clock::TimePoint, std::uint64_t>> deadlines;  // the requests in flight
  std::size_t active = 0;                                          // requests holding a slot of the window
  std::uint64_t serials = 0;

  // One run's state.
  std::vector<net::Ipv4> addresses;
  std::vector<Channel> channels;
  std::vector<BatchResult> ended;  // handed to `done` after each step, so that it may Submit
  BatchSummary summary;
  AddpReply scratch{};
  std::unique_ptr<Receiver> receiver;  // reads the channels; made for each run, gone before they close
  std::size_t per_socket = 0;  // the most requests any socket may carry, lowered where replies were lost
  double tokens = kSendBurst;
  RealClock::time_point refilled{};
};

RequestBatch::RequestBatch(AddpContext* context, std::string_view password, BatchOptions options)
    : impl_(std::make_unique<Impl>(context, password, options)) {}

RequestBatch::~RequestBatch() = default;

bool RequestBatch::Submit(std::size_t tag, const BatchRequest& request, clock::Duration delay) {
  if (!IsLive(impl_->context) || std::memcmp(request.mac.data(), kEveryMac, 6) == 0) {
    return false;
  }
  if (request.operation != BatchOperation::kQuery && impl_->password.size() > kMaxPasswordBytes) {
    return false;
  }
  const std::uint64_t key = Key(request.mac);
  try {
    auto [it, inserted] = impl_->entries.try_emplace(key);
    if (!inserted) {
      return false;
    }
    Impl::Entry& entry = it->second;
    entry.tag = tag;
    entry.request = request;
    entry.serial = ++impl_->serials;
    entry.queued = true;
    try {
      if (delay > clock::Duration::zero()) {
        impl_->later.emplace(clock::Deadline(delay), Impl::QueueItem{key, entry.serial});
      } else {
        impl_->ready.emplace_back(key, entry.serial);
      }
    } catch (const std::bad_alloc&) {
      impl_->entries.erase(it);
      return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

BatchSummary RequestBatch::Run(const std::function<void(const BatchResult&)>& done,
                               const std::function<bool()>& stop) {
  Impl& run = *impl_;
  run.summary = {};
  run.channels.clear();
  run.addresses = IsLive(run.context) ? SendingAddresses(run.options.interfaces) : std::vector<net::Ipv4>{};
  run.per_socket = run.options.window;
  run.tokens = kSendBurst;
  run.refilled = RealClock::now();
  run.receiver = std::make_unique<Receiver>(run.options.queue_capacity, run.options.before_reading);
  if (!run.receiver->Start()) {
    run.receiver.reset();  // no socket can then be opened: every request ends without reply
  }
  std::vector<Receiver::Datagram> received;
  for (;;) {
    if (stop && stop()) {
      run.summary.stopped = true;
      run.EndSettling();
      run.Deliver(done);
      run.Abandon();
      break;
    }
    run.Promote();
    const bool paced = run.Dispatch();
    run.Deliver(done);
    if (run.entries.empty()) {
      break;
    }
    if (run.receiver == nullptr || run.Wait(paced, received) < 0) {
      run.FailAll();  // as a single request whose wait fails: no reply
      run.Deliver(done);
      continue;
    }
    run.Drain(received);
    run.CheckDrops();
    run.Expire();
    run.Deliver(done);
  }
  run.receiver.reset();
  run.channels.clear();
  run.answered.clear();
  return run.summary;
}

}  // namespace kt4::addp
