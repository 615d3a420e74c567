// ADDP messages: the request datagrams, the reply parser with its product-table completion, and the
// checks that turn a received datagram into a record. Everything but AcceptDatagram works on bytes only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "addp/addp.h"
#include "addp/password.h"

namespace kt4::net {
class UdpSocket;
}

namespace kt4::addp {

enum MessageType : std::uint16_t {
  kDiscoveryRequest = 1,
  kDiscoveryResponse = 2,
  kStaticConfigRequest = 3,
  kStaticConfigResponse = 4,
  kRebootRequest = 5,
  kRebootResponse = 6,
  kDhcpConfigRequest = 7,
  kDhcpConfigResponse = 8,
};

inline constexpr std::size_t kHeaderSize = 8;
// A received datagram must fit this buffer whole; a longer one is rejected, never cut and parsed.
inline constexpr std::size_t kReceiveBufferSize = 1456;
inline constexpr std::uint8_t kEveryMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Presence bits of AddpReply::result_fields.
inline constexpr std::uint32_t kResultFlag = 0x1;
inline constexpr std::uint32_t kResultErrorCode = 0x2;
inline constexpr std::uint32_t kResultMessage = 0x4;
inline constexpr std::uint32_t kResultE7Values = 0x8;

// The client's working record: the public record and the result part, which never leaves the client.
struct AddpReply {
  AddpDevice device;
  std::uint32_t result_fields;
  std::uint8_t result_flag;  // 0 = the converter reports success
  std::uint8_t error_code;
  char result_message[256];
  std::vector<std::uint16_t> ext_e7_values;  // distinct, in arrival order
};

// Clears the record and stamps its size and the magic.
void PrepareRecord(std::uint32_t magic, AddpReply& reply);
// A new prepared record, or null when memory runs out.
std::unique_ptr<AddpReply> NewRecord(std::uint32_t magic);

// The longest request: static configuration with a 255-byte password.
inline constexpr std::size_t kMaxRequestSize = kHeaderSize + 19 + kMaxPasswordBytes;

struct Request {
  std::array<std::uint8_t, kMaxRequestSize> bytes;
  std::size_t size;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

Request BuildDiscoveryRequest(std::uint32_t magic, const std::uint8_t mac[6]);
// The three requests with a password give nothing for a password over 255 bytes: a request is only
// ever sent as its builder made it.
std::optional<Request> BuildStaticConfigRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                                std::uint32_t ip, std::uint32_t netmask,
                                                std::uint32_t gateway, std::string_view password);
std::optional<Request> BuildRebootRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                          std::string_view password);
std::optional<Request> BuildDhcpConfigRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                              std::uint8_t dhcp, std::string_view password);

// Decodes a reply of the expected type into a prepared record. False when the magic or type differs or
// a field is malformed; bytes past `datagram` are never read, whatever the payload length claims.
bool ParseReply(std::uint32_t magic, std::span<const std::uint8_t> datagram, std::uint16_t expected_type,
                AddpReply& reply);

// The parse plus the checks of a received datagram: a MAC field is present and passes `mac_filter`
// (kEveryMac lets any through).
bool AcceptBytes(std::uint32_t magic, std::span<const std::uint8_t> datagram, std::uint16_t expected_type,
                 const std::uint8_t mac_filter[6], AddpReply& reply);
// Reads one datagram from the socket, accepts it as above and stores the socket's local address in the
// record. 0, or -1 when nothing was waiting or the datagram was oversize or failed a check (it is consumed
// either way).
int AcceptDatagram(std::uint32_t magic, net::UdpSocket& socket, std::uint16_t expected_type,
                   const std::uint8_t mac_filter[6], AddpReply& reply);

}  // namespace kt4::addp
