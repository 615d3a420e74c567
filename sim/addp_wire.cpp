/*
 * Turns discovery datagrams into `Request` values and lists of `Field` values into reply
 * datagrams, and converts addresses to and from text. Multi-byte numbers are put together and
 * taken apart by shifts, so the host's byte order does not matter, while an `Ipv4` is copied byte
 * for byte because it already holds wire order. Decoding checks the header, then the layout of the
 * type, then the password length, and yields nothing on the first mismatch. For a reply, the field
 * builders make the values and `EncodeReply` lays them out behind the header. No state is kept
 * between calls.
 */
#include "sim/addp_wire.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace kt4::sim {
namespace {

std::uint32_t ReadBig32(const std::uint8_t* p) {
  // Widened before the shift: a byte of 0x80 or more moved up by 24 would not fit the int it
  // otherwise promotes to.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t ReadBig16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void AppendBig16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

Ipv4 ReadIpv4(const std::uint8_t* p) {
  Ipv4 address;
  std::memcpy(&address, p, 4);
  return address;
}

Mac ReadMac(const std::uint8_t* p) {
  Mac mac;
  std::memcpy(mac.data(), p, mac.size());
  return mac;
}

}  // namespace

std::array<std::uint8_t, 4> Octets(Ipv4 address) {
  std::array<std::uint8_t, 4> octets;
  std::memcpy(octets.data(), &address, 4);
  return octets;
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  std::uint8_t octets[4];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // Checked only before the second to fourth numbers, so a leading dot fails the digit test
      // below instead.
      if (p == end || *p != '.') {
        return std::nullopt;
      }
      ++p;
    }
    // from_chars alone would take a sign or a run of leading zeros of any length.
    if (p == end || *p < '0' || *p > '9' || (end - p > 1 && p[0] == '0' && p[1] >= '0' && p[1] <= '9')) {
      return std::nullopt;
    }
    unsigned value = 0;
    auto [next, error] = std::from_chars(p, end, value);
    // An overflowing number comes back as an error with `value` still 0, so the range test alone
    // would let it through.
    if (error != std::errc() || value > 255 || next - p > 3) {
      return std::nullopt;
    }
    octets[i] = static_cast<std::uint8_t>(value);
    p = next;
  }
  // Catches what follows a complete address: "1.2.3.4.5" stops here with `p` at the fourth dot.
  if (p != end) {
    return std::nullopt;
  }
  return ReadIpv4(octets);
}

std::string FormatIpv4(Ipv4 address) {
  auto o = Octets(address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
  return text;
}

std::string FormatMac(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

namespace wire {

std::optional<Request> ParseRequest(std::span<const std::uint8_t> datagram) {
  // The size test comes first, since the magic, type and length are read at fixed offsets within
  // those eight bytes.
  if (datagram.size() < kHeaderSize || ReadBig32(datagram.data()) != kMagic) {
    return std::nullopt;
  }
  Request request;
  request.type = ReadBig16(datagram.data() + 4);
  const std::size_t payload_length = ReadBig16(datagram.data() + 6);
  // From here on `payload_length` is the number of readable bytes at `p`, so the checks below need
  // only compare against it.
  if (datagram.size() != kHeaderSize + payload_length) {
    return std::nullopt;
  }
  const std::uint8_t* p = datagram.data() + kHeaderSize;

  // Offset of the password length byte within the payload, for the types that carry one.
  std::size_t password_at = 0;
  switch (request.type) {
    case kDiscoveryRequest:
      if (payload_length != 6) {
        return std::nullopt;
      }
      request.target = ReadMac(p);
      return request;
    case kStaticConfigRequest:
      password_at = 18;
      if (payload_length < password_at + 1) {
        return std::nullopt;
      }
      request.ip = ReadIpv4(p);
      request.netmask = ReadIpv4(p + 4);
      request.gateway = ReadIpv4(p + 8);
      request.target = ReadMac(p + 12);
      break;
    case kRebootRequest:
      password_at = 6;
      if (payload_length < password_at + 1) {
        return std::nullopt;
      }
      request.target = ReadMac(p);
      break;
    case kDhcpConfigRequest:
      password_at = 7;
      if (payload_length < password_at + 1) {
        return std::nullopt;
      }
      request.dhcp = p[0];
      request.target = ReadMac(p + 1);
      break;
    default:
      return std::nullopt;
  }
  // Within the payload, because each case that reaches this point required at least `password_at +
  // 1` bytes.
  const std::size_t password_length = p[password_at];
  // A reboot request with a four-byte password needs 6 + 1 + 4 = 11 payload bytes; one more or one
  // less is refused.
  if (payload_length != password_at + 1 + password_length) {
    return std::nullopt;
  }
  request.password.assign(reinterpret_cast<const char*>(p + password_at + 1), password_length);
  return request;
}

Field MacField(const Mac& mac) {
  return Field{static_cast<std::uint8_t>(Code::kMac), {mac.begin(), mac.end()}};
}

Field Ipv4Field(Code code, Ipv4 address) {
  auto octets = Octets(address);
  return Field{static_cast<std::uint8_t>(code), {octets.begin(), octets.end()}};
}

Field NumberField(Code code, std::uint32_t value, std::size_t width) {
  Field field{static_cast<std::uint8_t>(code), {}};
  // Most significant byte first: 0x1234 with width 2 gives 0x12, then 0x34. A width above 4 would
  // shift by 32 bits or more, which is undefined.
  for (std::size_t i = width; i-- > 0;) {
    field.value.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return field;
}

Field TextField(Code code, std::string_view text) {
  text = text.substr(0, kMaxFieldLength);
  return Field{static_cast<std::uint8_t>(code), {text.begin(), text.end()}};
}

std::vector<std::uint8_t> EncodeReply(std::uint16_t type, std::span<const Field> fields) {
  std::size_t payload_length = 0;
  for (const Field& field : fields) {
    // Code byte, length byte and the value as cut below; both loops must cut alike or the header
    // would announce the wrong length. A 300-byte value counts as 257.
    payload_length += 2 + std::min(field.value.size(), kMaxFieldLength);
  }
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + payload_length);
  AppendBig16(out, static_cast<std::uint16_t>(kMagic >> 16));
  AppendBig16(out, static_cast<std::uint16_t>(kMagic));
  AppendBig16(out, type);
  AppendBig16(out, static_cast<std::uint16_t>(payload_length));
  for (const Field& field : fields) {
    // The length byte cannot describe more than 255 bytes, so a longer value is cut rather than
    // leaving a length that disagrees with the bytes that follow.
    const std::size_t length = std::min(field.value.size(), kMaxFieldLength);
    out.push_back(field.code);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), field.value.begin(), field.value.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

}  // namespace wire
}  // namespace kt4::sim
