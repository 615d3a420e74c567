// Sockets of the local addresses, receiving one datagram into a record, and the search worker.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "addp/batch.h"
#include "addp/context.h"
#include "addp/receiver.h"
#include "platform/base/clock.h"

namespace kt4::addp {

std::vector<net::UdpSocket> OpenSockets(const AddpContext& context, const std::vector<net::Ipv4>& addresses) {
  std::vector<net::UdpSocket> sockets;
  try {
    sockets.reserve(addresses.size());
    for (net::Ipv4 address : addresses) {
      auto socket = net::UdpSocket::OpenOnInterface(address, static_cast<int>(context.ttl));
      if (!socket) {
        return {};
      }
      sockets.push_back(std::move(*socket));
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return sockets;
}

bool SendToGroup(const AddpContext& context, std::vector<net::UdpSocket>& sockets,
                 std::span<const std::uint8_t> bytes) {
  bool all_sent = true;
  for (net::UdpSocket& socket : sockets) {
    all_sent = socket.SendTo(context.group_address, context.port, bytes) && all_sent;
  }
  return all_sent;
}

int WaitSockets(std::vector<net::UdpSocket>& sockets, std::chrono::nanoseconds real_timeout,
                std::vector<bool>& readable, net::WaitClock clock, const net::WakeEvent* wake) {
  net::UdpSocket* watched[64];
  std::size_t count = std::min<std::size_t>(sockets.size(), 64);
  for (std::size_t i = 0; i < count; ++i) {
    watched[i] = &sockets[i];
  }
  const std::span<net::UdpSocket* const> span(watched, count);
  return wake != nullptr ? net::WaitReadableOrWoken(span, real_timeout, readable, *wake, clock)
                         : net::WaitReadable(span, real_timeout, readable, clock);
}

int AcceptDatagram(std::uint32_t magic, net::UdpSocket& socket, std::uint16_t expected_type,
                   const std::uint8_t mac_filter[6], AddpReply& reply) {
  std::uint8_t buffer[kReceiveBufferSize] = {};
  net::ReceiveResult received = socket.Receive(buffer);
  if (received.status != net::ReceiveStatus::kDatagram || received.size == 0) {
    return -1;
  }
  if (!AcceptBytes(magic, std::span<const std::uint8_t>(buffer, received.size), expected_type, mac_filter,
                   reply)) {
    return -1;
  }
  auto local = socket.LocalAddress();
  if (!local) {
    return -1;
  }
  reply.device.local_address = *local;
  return 0;
}

namespace {

// A pass reads at most this many datagrams from one socket (a burst of a thousand replies still fits one
// pass), and stops at the end of its slice whatever the count: a peer that never stops sending cannot keep
// the worker from seeing a stop request. What is left waits for the next pass.
constexpr int kMaxDatagramsPerPass = 1024;

// Reads the socket's waiting datagrams into new records until one is not accepted, the pass's deadline
// has come or the count is reached. When no record can be allocated it stops before reading, so the
// datagram stays queued for a later pass. A full queue drops the record: the user interface takes records
// more slowly than the peer sends them.
void DrainSocket(AddpContext& context, net::UdpSocket& socket, clock::TimePoint deadline) {
  // The first datagram is read even when the wait itself used the whole slice, so every pass progresses.
  for (int read = 0; read < kMaxDatagramsPerPass && (read == 0 || clock::Now() < deadline); ++read) {
    std::unique_ptr<AddpReply> record = NewRecord(context.magic);
    if (record == nullptr) {
      return;
    }
    if (AcceptDatagram(context.magic, socket, kDiscoveryResponse, kEveryMac, *record) != 0) {
      return;
    }
    context.devices.Append(std::move(record));
  }
}

}  // namespace

void RunSearch(AddpContext* context) {
  std::vector<net::UdpSocket> sockets = OpenSockets(*context, context->search_addresses);
  if (sockets.empty()) {
    return;
  }
  Request request = BuildDiscoveryRequest(context->magic, kEveryMac);
  SendToGroup(*context, sockets, request.view());  // a failed send only means fewer replies

  std::vector<bool> readable;
  for (;;) {
    // A search has no time limit to count: in a test's virtual time it waits in real time, so that it never
    // moves the clock that the requests made meanwhile are counted on.
    const clock::TimePoint deadline = clock::Deadline(context->search_slice);
    int ready = WaitSockets(sockets, clock::Real(context->search_slice), readable, net::WaitClock::kReal,
                            context->search_wake.get());
    if (ready < 0) {
      break;
    }
    if (ready > 0) {
      for (std::size_t i = 0; i < readable.size(); ++i) {  // the watched sockets only
        if (readable[i]) {
          DrainSocket(*context, sockets[i], deadline);
        }
      }
      if (context->devices.Count() > 0) {
        PostMessage(context->notify_window, context->notify_message, 0, context->notify_param);
      }
    }
    if (context->stop_event.exchange(false)) {
      break;
    }
  }
}

namespace {

// What SetSiteSearchDefaults gave; 0 keeps the client's own.
std::atomic<int> default_receive_buffer{0};
std::atomic<std::size_t> default_queue_capacity{0};

}  // namespace

void SetSiteSearchDefaults(int receive_buffer_bytes, std::size_t queue_capacity) {
  default_receive_buffer.store(receive_buffer_bytes);
  default_queue_capacity.store(queue_capacity);
}

std::uint32_t ConverterAddress(const HeardReply& reply) {
  return reply.discovery && (reply.device.fields & kAddpFieldIp) != 0 ? reply.device.ip : reply.source;
}

bool SameConverter(const HeardReply& a, const HeardReply& b) {
  return ConverterAddress(a) == ConverterAddress(b);
}

std::vector<net::Ipv4> SendingAddresses(const std::vector<net::Ipv4>& interfaces) {
  return interfaces.empty() ? net::LocalIpv4Addresses() : interfaces;
}

SiteSearchSummary SearchSite(AddpContext* context, clock::Duration wait,
                             const std::function<bool(const AddpDevice&)>& heard,
                             const std::function<bool()>& stop, SiteSearchOptions options) {
  return SearchSite(
      context, wait, [&](const HeardReply& reply) { return heard(reply.device); }, stop, std::move(options));
}

SiteSearchSummary SearchSite(AddpContext* context, clock::Duration wait,
                             const std::function<bool(const HeardReply&)>& heard,
                             const std::function<bool()>& stop, SiteSearchOptions options) {
  SiteSearchSummary summary;
  if (!IsLive(context)) {
    return summary;
  }
  if (options.receive_buffer_bytes <= 0) {
    options.receive_buffer_bytes = default_receive_buffer.load();
  }
  if (options.queue_capacity == 0) {
    options.queue_capacity = default_queue_capacity.load();
  }
  std::vector<net::UdpSocket> sockets = OpenSockets(*context, SendingAddresses(options.interfaces));
  if (sockets.empty()) {
    return summary;
  }
  Receiver receiver(options.queue_capacity, options.before_reading);
  std::vector<std::uint32_t> drops_before;
  for (net::UdpSocket& socket : sockets) {
    if (options.receive_buffer_bytes > 0) {
      socket.SetReceiveBuffer(options.receive_buffer_bytes);
    }
    drops_before.push_back(socket.Drops().value_or(0));
    receiver.Watch(socket);
  }
  // Replies that come after the wait are not taken.
  const clock::TimePoint deadline = clock::Deadline(wait);
  clock::TimePoint end = deadline;
  receiver.KeepUntil(end);
  if (!receiver.Start()) {
    return summary;
  }
  const Request request = BuildDiscoveryRequest(context->magic, kEveryMac);
  SendToGroup(*context, sockets, request.view());  // a failed send only means fewer replies
  summary.searched = true;

  const clock::Duration slice = context->search_slice;
  bool enough = false;  // `heard` gave false
  AddpReply record{};
  HeardReply reply;
  // Hands on the replies that came by the end, however late `heard` gets to them.
  auto hand_on = [&](const std::vector<Receiver::Datagram>& datagrams) {
    for (const Receiver::Datagram& datagram : datagrams) {
      if (datagram.arrived > end) {
        continue;
      }
      PrepareRecord(context->magic, record);
      if (!AcceptBytes(context->magic, datagram.bytes, kDiscoveryResponse, kEveryMac, record)) {
        continue;
      }
      std::optional<net::Ipv4> local = sockets[datagram.socket].LocalAddress();
      if (!local) {
        continue;
      }
      record.device.local_address = *local;
      reply.device = record.device;
      reply.source = datagram.source;
      if (!heard(reply) && !enough) {
        enough = true;
        if (options.linger > clock::Duration::zero()) {
          end = std::min(deadline, datagram.arrived + options.linger);
          receiver.KeepUntil(end);
        }
      }
    }
  };
  std::vector<Receiver::Datagram> datagrams;
  bool at_end = true;  // the replies that wait in memory are still to be handed on
  for (;;) {
    if (stop && stop()) {
      summary.stopped = true;
      at_end = false;
      break;
    }
    if (enough && options.linger <= clock::Duration::zero()) {
      at_end = false;  // enough was heard, at once
      break;
    }
    const clock::TimePoint now = clock::Now();
    if (now >= end) {
      break;
    }
    const clock::Duration left = std::chrono::duration_cast<clock::Duration>(end - now);
    // Nominal, on the clock service: in virtual time the simulator settles first and the clock moves on.
    if (receiver.Wait(std::min(left, slice), datagrams) < 0) {
      break;
    }
    hand_on(datagrams);
  }
  // What came in time and waits in memory (while `heard` waited on its output, say) is heard too; the
  // count of what was lost is taken first, so that replies later than the search are not among them.
  if (at_end) {
    receiver.Take(datagrams);
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    summary.dropped +=
        static_cast<std::uint32_t>(sockets[i].Drops().value_or(drops_before[i]) - drops_before[i]);
    summary.dropped_in_memory += receiver.Overflowed(i);
  }
  summary.dropped += summary.dropped_in_memory;
  if (at_end) {
    hand_on(datagrams);
  }
  return summary;
}

}  // namespace kt4::addp
