// The single-converter operations: a query for a fresh record, and the reboot and configuration requests.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "addp/context.h"
#include "platform/base/clock.h"

namespace kt4::addp {
namespace {

bool IsEveryMac(const std::uint8_t mac[6]) {
  return std::memcmp(mac, kEveryMac, 6) == 0;
}

// One slice, but never past the due time: a reply that comes after it is not read.
clock::Duration NextWait(const AddpContext& context, const clock::OneShotTimer& timer) {
  return std::min(clock::Real(context.request_slice), timer.Remaining());
}

// Asks every local interface for the converter; the first accepted reply wins. 0 with `reply`, or -1.
int QueryOne(const AddpContext& context, const std::uint8_t mac[6], AddpReply& reply) {
  if (IsEveryMac(mac)) {
    return -1;
  }
  std::vector<net::UdpSocket> sockets = OpenSockets(context, net::LocalIpv4Addresses());
  if (sockets.empty()) {
    return -1;
  }
  clock::OneShotTimer timer;
  Request request = BuildDiscoveryRequest(context.magic, mac);
  SendToGroup(context, sockets, request.view());
  timer.Arm(context.request_timeout);

  std::vector<bool> readable;
  for (;;) {
    int ready = WaitSockets(sockets, NextWait(context, timer), readable);
    if (ready < 0) {
      return -1;
    }
    for (std::size_t i = 0; ready > 0 && i < readable.size(); ++i) {  // the watched sockets only
      if (!readable[i]) {
        continue;
      }
      PrepareRecord(context.magic, reply);
      if (AcceptDatagram(context.magic, sockets[i], kDiscoveryResponse, mac, reply) == 0) {
        return 0;
      }
    }
    if (timer.Fired()) {
      return -1;
    }
  }
}

// The local address whose interface reaches the converter. With one address no traffic is needed.
std::optional<net::Ipv4> ChooseInterface(const AddpContext& context, const std::uint8_t mac[6]) {
  if (IsEveryMac(mac)) {
    return std::nullopt;
  }
  std::vector<net::Ipv4> addresses = net::LocalIpv4Addresses();
  if (addresses.empty()) {
    return std::nullopt;
  }
  if (addresses.size() == 1) {
    return addresses.front();
  }
  AddpReply reply{};
  PrepareRecord(context.magic, reply);
  if (QueryOne(context, mac, reply) != 0) {
    return std::nullopt;
  }
  return reply.device.local_address;
}

// Sends the request on the chosen interface and waits for its reply, one datagram per pass.
int Exchange(const AddpContext& context, const std::uint8_t mac[6], const Request& request,
             MessageType reply_type, AddpReply& reply) {
  std::optional<net::Ipv4> local = ChooseInterface(context, mac);
  if (!local) {
    return -1;
  }
  auto socket = net::UdpSocket::OpenOnInterface(*local, static_cast<int>(context.ttl));
  if (!socket) {
    return -1;
  }
  std::vector<net::UdpSocket> sockets;
  try {
    sockets.push_back(std::move(*socket));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  clock::OneShotTimer timer;
  SendToGroup(context, sockets, request.view());  // a lost send shows as a time-out
  timer.Arm(context.request_timeout);

  std::vector<bool> readable;
  for (;;) {
    int ready = WaitSockets(sockets, NextWait(context, timer), readable);
    if (ready < 0) {
      return -1;
    }
    PrepareRecord(context.magic, reply);
    if (ready > 0 && AcceptDatagram(context.magic, sockets.front(), reply_type, mac, reply) == 0) {
      return 0;
    }
    if (timer.Fired()) {
      return -1;
    }
  }
}

// The common part of the reboot and configuration requests. `build` makes the datagram from the
// checked password; a builder that refuses leaves nothing to send.
template <typename Build>
int Configure(AddpContext* context, const std::uint8_t* mac, const char* password, MessageType reply_type,
              Build build) {
  if (!IsLive(context) || mac == nullptr || password == nullptr) {
    return -1;
  }
  // Only 255 bytes fit the length byte: one more is read, so that the builder refuses a longer password
  // rather than cut it.
  std::optional<Request> request =
      build(std::string_view(password, strnlen(password, kMaxPasswordBytes + 1)));
  if (!request) {
    return -1;
  }
  SetResult(*context, 0, kSuccessText);

  AddpReply reply{};
  PrepareRecord(context->magic, reply);
  if (Exchange(*context, mac, *request, reply_type, reply) != 0) {
    return -1;
  }
  const bool has_code = (reply.result_fields & kResultErrorCode) != 0;
  const bool has_message = (reply.result_fields & kResultMessage) != 0;
  SetResult(*context, has_code ? reply.error_code : 0, has_message ? reply.result_message : "");
  // A reply cut short before its result field says nothing of the outcome: never a success.
  return (reply.result_fields & kResultFlag) != 0 ? reply.result_flag : kAddpReplyCutShort;
}

}  // namespace
}  // namespace kt4::addp

using namespace kt4::addp;

int AddpQueryDevice(AddpContext* context, const std::uint8_t* mac, AddpDevice* device) {
  if (!IsLive(context) || mac == nullptr || device == nullptr) {
    return -1;
  }
  SetResult(*context, 0, kSuccessText);
  AddpReply reply{};
  PrepareRecord(context->magic, reply);
  if (QueryOne(*context, mac, reply) != 0) {
    return -1;
  }
  *device = reply.device;
  return 0;
}

int AddpReboot(AddpContext* context, const std::uint8_t* mac, const char* password) {
  return Configure(context, mac, password, kRebootResponse, [&](std::string_view checked) {
    return BuildRebootRequest(context->magic, mac, checked);
  });
}

int AddpSetNetwork(AddpContext* context, const std::uint8_t* mac, std::uint32_t ip, std::uint32_t netmask,
                   std::uint32_t gateway, const char* password) {
  return Configure(context, mac, password, kStaticConfigResponse, [&](std::string_view checked) {
    return BuildStaticConfigRequest(context->magic, mac, ip, netmask, gateway, checked);
  });
}

int AddpSetDhcp(AddpContext* context, const std::uint8_t* mac, std::uint8_t dhcp, const char* password) {
  return Configure(context, mac, password, kDhcpConfigResponse, [&](std::string_view checked) {
    return BuildDhcpConfigRequest(context->magic, mac, dhcp, checked);
  });
}
