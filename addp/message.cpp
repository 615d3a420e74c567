/*
 * Turns requests into the datagrams that go out and received datagrams into records. Each builder
 * has StartRequest write the header and then fills in the payload behind it. On the way back
 * AcceptBytes calls ParseReply, which checks the header and hands the payload field by field to
 * DecodeField, and then holds the record's MAC against the caller's filter. Numbers are big-endian
 * on the wire, while IPv4 addresses are copied untouched in network byte order. A decoded value
 * counts only when its presence bit is set, and a record used for a second reply needs
 * PrepareRecord first, because parsing clears the bits but not the values.
 */
#include "addp/message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace kt4::addp {
namespace {

struct Product {
  std::uint32_t id;  // Digi's product identifier; a reply's hardware type is compared with its low byte
  const char* name;
  // Becomes the record's port count when a reply names its product but carries no count; it is
  // found by name, so rows that share a name must agree here.
  std::uint8_t ports;
};

// Searched from the top: two identifiers share a name and two names share identifier 0.
constexpr Product kProducts[] = {
    {1, "PortServer TS 8", 8},        {2, "PortServer TS 16", 16},   {3, "PortServer TS 32", 32},
    {4, "PortServer TS 16 Rack", 16}, {5, "PortServer II", 16},      {6, "PortServer II Rack", 16},
    {7, "Digi One RealPort", 1},      {8, "PortServer TS 2", 2},     {9, "PortServer TS 4", 4},
    {10, "Digi One IA RealPort", 1},  {11, "Digi One TS", 1},        {12, "PortServer TS 2", 2},
    {13, "PortServer TS 4", 4},       {14, "Digi One SP", 1},        {15, "Digi One IA", 1},
    {16, "Digi One EM", 1},           {0, "PortServer TS 2 MEI", 2}, {0, "PortServer TS 4 MEI", 4},
};

// Reply field codes.
enum Code : std::uint8_t {
  kMac = 1,
  kIp = 2,
  kNetmask = 3,
  kNetworkName = 4,
  kDomain = 5,
  kHwType = 6,
  kHwRevision = 7,
  kFirmware = 8,
  kResultMessageCode = 9,
  kResultFlagCode = 10,
  kGateway = 11,
  kConfigError = 12,
  kDeviceName = 13,
  kRealportPort = 14,
  kDns = 15,
  kDhcp = 16,
  kErrorCode = 17,
  kPortCount = 18,
  // The values of these codes, but for kExtE7, land in the record's ext_ members: their bits go
  // into ext_fields, and kAddpFieldExtended in fields tells that there are some. kExtE7 fills a
  // list beside the device record instead.
  kExtE0 = 0xE0,
  kExtE1 = 0xE1,
  kExtE3 = 0xE3,
  kExtE4 = 0xE4,
  kExtE5 = 0xE5,
  kExtE6 = 0xE6,
  kExtE7 = 0xE7,
};

// Two bytes, high one first: 0x09 0x3A gives 9 * 256 + 58 = 2362.
std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The bytes are widened to unsigned before the shift, so that a first byte of 0x80 or more does
// not land in the sign bit of an int.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void PutU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

void PutU32(std::uint8_t* p, std::uint32_t value) {
  PutU16(p, static_cast<std::uint16_t>(value >> 16));
  PutU16(p + 2, static_cast<std::uint16_t>(value));
}

// Starts a request: header, then the payload is filled in by the caller.
std::uint8_t* StartRequest(Request& out, std::uint32_t magic, MessageType type, std::size_t payload) {
  // Clears the whole buffer, not just the part in use, so nothing but what is written afterwards
  // is ever in it.
  out.bytes.fill(0);
  out.size = kHeaderSize + payload;
  PutU32(out.bytes.data(), magic);
  PutU16(out.bytes.data() + 4, type);
  // The length counts the payload alone, without the header. Sixteen bits are ample: the longest
  // payload, a static configuration with a 255-byte password, is 19 + 255 = 274 bytes.
  PutU16(out.bytes.data() + 6, static_cast<std::uint16_t>(payload));
  return out.bytes.data() + kHeaderSize;
}

// The password's length byte and its bytes, without terminator.
void PutPassword(std::uint8_t* p, std::string_view password) {
  // The callers check the size beforehand: a longer password would wrap in this one byte (256
  // would read as 0) while the copy below still wrote all of it. An empty password goes out as a
  // single zero byte.
  p[0] = static_cast<std::uint8_t>(password.size());
  std::memcpy(p + 1, password.data(), password.size());
}

// Numbers arrive big-endian in 1, 2 or 4 bytes; the caller cuts the value to its field's width.
bool ReadNumber(const std::uint8_t* value, std::size_t length, std::uint32_t& out) {
  switch (length) {
    case 1:
      out = value[0];
      return true;
    case 2:
      out = ReadU16(value);
      return true;
    case 4:
      out = ReadU32(value);
      return true;
    // An empty number, or one of 3 bytes, is malformed and in the end costs the whole reply, not
    // just this field.
    default:
      return false;
  }
}

// A field's length byte caps texts at 255 bytes, so they always fit with their terminator.
void CopyText(char (&text)[256], const std::uint8_t* value, std::size_t length) {
  std::memcpy(text, value, length);
  text[length] = '\0';
}

// On a wrong length the address keeps what it held, and the caller sets no presence bit.
bool CopyAddress(std::uint32_t& address, const std::uint8_t* value, std::size_t length) {
  if (length != 4) {
    return false;
  }
  std::memcpy(&address, value, 4);  // kept in network byte order, as received
  return true;
}

// Keeps the values in the order they first came, each once.
void AddValue(std::vector<std::uint16_t>& values, std::uint16_t value) {
  if (std::find(values.begin(), values.end(), value) != values.end()) {
    return;
  }
  try {
    values.push_back(value);
  } catch (const std::bad_alloc&) {
    // The value set never leaves the client; losing a value there is harmless.
  }
}

// Decodes one field into the record and sets its presence bits. False for a malformed field.
// One case per field code, each checking its own length: long, but a flat table of the protocol's fields,
// which reads best as one switch beside the codes it names.
bool DecodeField(std::uint8_t code, const std::uint8_t* value, std::size_t length, AddpReply& reply) {
  AddpDevice& device = reply.device;
  std::uint32_t number = 0;
  // `bits` is the presence word that belongs to the field: the device's fields or ext_fields, or
  // the reply's result_fields. The bit is set only after the value is stored, so a malformed
  // number changes neither. A number wider than its field loses its high bytes: 0x00012345 in a
  // 16-bit field becomes 0x2345.
  auto number_field = [&](auto& field, std::uint32_t& bits, std::uint32_t bit) {
    if (!ReadNumber(value, length, number)) {
      return false;
    }
    field = static_cast<std::remove_reference_t<decltype(field)>>(number);
    bits |= bit;
    return true;
  };
  auto address_field = [&](std::uint32_t& field, std::uint32_t bit) {
    if (!CopyAddress(field, value, length)) {
      return false;
    }
    device.fields |= bit;
    return true;
  };
  // Cannot fail, since any length a field can have fits; it returns true so that the switch can
  // treat it like the other helpers.
  auto text_field = [&](char(&field)[256], std::uint32_t& bits, std::uint32_t bit) {
    CopyText(field, value, length);
    bits |= bit;
    return true;
  };
  auto extended_number = [&](std::uint16_t& field, std::uint32_t bit) {
    if (!number_field(field, device.ext_fields, bit)) {
      return false;
    }
    device.fields |= kAddpFieldExtended;
    return true;
  };
  // A value longer than the field's array is cut, not refused; `count` tells how many bytes were
  // kept, and those past it mean nothing.
  auto extended_bytes = [&](auto& field, std::uint32_t bit) {
    std::size_t kept = std::min(length, sizeof field.bytes);
    std::memcpy(field.bytes, value, kept);
    field.count = static_cast<std::uint8_t>(kept);
    device.ext_fields |= bit;
    device.fields |= kAddpFieldExtended;
    return true;
  };

  switch (code) {
    case kMac:
      if (length != 6) {
        return false;
      }
      std::memcpy(device.mac, value, 6);
      device.fields |= kAddpFieldMac;
      return true;
    case kIp:
      return address_field(device.ip, kAddpFieldIp);
    case kNetmask:
      return address_field(device.netmask, kAddpFieldNetmask);
    case kGateway:
      return address_field(device.gateway, kAddpFieldGateway);
    case kDns:
      return address_field(device.dns, kAddpFieldDns);
    case kNetworkName:
      return text_field(device.network_name, device.fields, kAddpFieldNetworkName);
    case kDomain:
      return text_field(device.domain, device.fields, kAddpFieldDomain);
    case kFirmware:
      return text_field(device.firmware, device.fields, kAddpFieldFirmware);
    case kDeviceName:
      return text_field(device.device_name, device.fields, kAddpFieldDeviceName);
    // The outcome of a request (message, flag, error code) is kept beside the device record, with
    // its presence bits in result_fields, so it never shows in AddpDevice.
    case kResultMessageCode:
      return text_field(reply.result_message, reply.result_fields, kResultMessage);
    case kHwType:
      return number_field(device.hw_type, device.fields, kAddpFieldHwType);
    case kHwRevision:
      return number_field(device.hw_revision, device.fields, kAddpFieldHwRevision);
    case kConfigError:
      return number_field(device.config_error, device.fields, kAddpFieldConfigError);
    case kRealportPort:
      return number_field(device.realport_port, device.fields, kAddpFieldRealportPort);
    case kDhcp:
      return number_field(device.dhcp, device.fields, kAddpFieldDhcp);
    case kPortCount:
      return number_field(device.port_count, device.fields, kAddpFieldPortCount);
    case kResultFlagCode:
      return number_field(reply.result_flag, reply.result_fields, kResultFlag);
    case kErrorCode:
      return number_field(reply.error_code, reply.result_fields, kResultErrorCode);
    case kExtE0:
      return extended_bytes(device.ext_e0, kAddpExtE0);
    case kExtE5:
      return extended_bytes(device.ext_e5, kAddpExtE5);
    case kExtE1:
      return extended_number(device.ext_e1, kAddpExtE1);
    case kExtE3:
      return extended_number(device.ext_e3, kAddpExtE3);
    case kExtE4:
      return extended_number(device.ext_e4, kAddpExtE4);
    case kExtE6:
      return extended_number(device.ext_e6, kAddpExtE6);
    case kExtE7:
      // Takes the value as pairs of bytes and ignores an odd last one: 5 bytes give two numbers.
      // An empty value gives none, yet the presence bit is still set. Values of several such
      // fields gather in one list.
      for (std::size_t i = 0; i + 1 < length; i += 2) {
        AddValue(reply.ext_e7_values, ReadU16(value + i));
      }
      reply.result_fields |= kResultE7Values;
      return true;
    default:
      return true;  // not ours: skipped by its length
  }
}

// Fills gaps only: what the reply carried itself is never replaced. The name comes before the port
// count because the second step searches by name and so also serves a name the first has just
// found. A reply with hardware type 5 and neither field becomes "PortServer II" with 16 ports;
// type 0 takes the first row with identifier 0, "PortServer TS 2 MEI".
void CompleteFromProductTable(AddpDevice& device) {
  if ((device.fields & kAddpFieldDeviceName) == 0 && (device.fields & kAddpFieldHwType) != 0) {
    for (const Product& product : kProducts) {
      if ((product.id & 0xff) == device.hw_type) {
        std::strncpy(device.device_name, product.name, sizeof device.device_name - 1);
        device.device_name[sizeof device.device_name - 1] = '\0';
        device.fields |= kAddpFieldDeviceName;
        break;
      }
    }
  }
  // A name that the table does not hold leaves the count absent, with its bit clear.
  if ((device.fields & kAddpFieldPortCount) == 0 && (device.fields & kAddpFieldDeviceName) != 0) {
    for (const Product& product : kProducts) {
      if (std::strcmp(product.name, device.device_name) == 0) {
        device.port_count = product.ports;
        device.fields |= kAddpFieldPortCount;
        break;
      }
    }
  }
}

}  // namespace

// Wipes the device record bytewise, so AddpDevice must stay a plain structure; size and magic are
// set after the wipe, or they would be lost. The E7 list is emptied here and not in ParseReply.
void PrepareRecord(std::uint32_t magic, AddpReply& reply) {
  std::memset(&reply.device, 0, sizeof reply.device);
  reply.device.size = sizeof(AddpDevice);
  reply.device.magic = magic;
  reply.result_fields = 0;
  reply.result_flag = 0;
  reply.error_code = 0;
  std::memset(reply.result_message, 0, sizeof reply.result_message);
  reply.ext_e7_values.clear();
}

// Null when memory is short, instead of an exception; the caller must check.
std::unique_ptr<AddpReply> NewRecord(std::uint32_t magic) {
  std::unique_ptr<AddpReply> reply(new (std::nothrow) AddpReply{});
  if (reply != nullptr) {
    PrepareRecord(magic, *reply);
  }
  return reply;
}

Request BuildDiscoveryRequest(std::uint32_t magic, const std::uint8_t mac[6]) {
  Request out;
  std::uint8_t* payload = StartRequest(out, magic, kDiscoveryRequest, 6);
  std::memcpy(payload, mac, 6);
  return out;
}

// Payload: address at 0, netmask at 4, gateway at 8, MAC at 12, password length at 18, password
// from 19. An 8-byte password thus makes 27 bytes.
std::optional<Request> BuildStaticConfigRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                                std::uint32_t ip, std::uint32_t netmask,
                                                std::uint32_t gateway, std::string_view password) {
  // Refused before anything is written, as a password that is too long cannot be expressed in its
  // length byte.
  if (password.size() > kMaxPasswordBytes) {
    return std::nullopt;
  }
  Request out;
  std::uint8_t* payload = StartRequest(out, magic, kStaticConfigRequest, 19 + password.size());
  // The addresses arrive in network byte order and go out as they are.
  std::memcpy(payload, &ip, 4);
  std::memcpy(payload + 4, &netmask, 4);
  std::memcpy(payload + 8, &gateway, 4);
  std::memcpy(payload + 12, mac, 6);
  PutPassword(payload + 18, password);
  return out;
}

// Payload: MAC at 0, password length at 6, password from 7.
std::optional<Request> BuildRebootRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                          std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return std::nullopt;
  }
  Request out;
  std::uint8_t* payload = StartRequest(out, magic, kRebootRequest, 7 + password.size());
  std::memcpy(payload, mac, 6);
  PutPassword(payload + 6, password);
  return out;
}

// Here the DHCP flag comes first and moves the MAC to 1, the password length to 7 and the password
// to 8.
std::optional<Request> BuildDhcpConfigRequest(std::uint32_t magic, const std::uint8_t mac[6],
                                              std::uint8_t dhcp, std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return std::nullopt;
  }
  Request out;
  std::uint8_t* payload = StartRequest(out, magic, kDhcpConfigRequest, 8 + password.size());
  payload[0] = dhcp;
  std::memcpy(payload + 1, mac, 6);
  PutPassword(payload + 7, password);
  return out;
}

// On false the record may already hold some of the reply's fields, so it must not be used. True
// does not mean complete: a reply cut short in transit passes with the fields that arrived whole,
// and callers must look at the presence bits.
bool ParseReply(std::uint32_t magic, std::span<const std::uint8_t> datagram, std::uint16_t expected_type,
                AddpReply& reply) {
  const std::uint8_t* bytes = datagram.data();
  const std::size_t size = datagram.size();
  // The size is tested first, so the header reads after it stay inside the datagram.
  if (size < kHeaderSize || ReadU32(bytes) != magic || ReadU16(bytes + 4) != expected_type) {
    return false;
  }
  const std::size_t payload_length = ReadU16(bytes + 6);
  reply.device.fields = 0;
  reply.device.ext_fields = 0;
  reply.result_fields = 0;

  // A malformed field rejects the reply, but only once every field has been walked.
  bool malformed = false;
  // Each field is a code byte, a length byte and the value, so a 4-byte address moves the offset
  // by 6. Only a field's start is held against the claimed payload length; its end is held against
  // the bytes that arrived. As every field passed over fitted, `at` never exceeds `size` and the
  // unsigned subtractions cannot wrap.
  for (std::size_t offset = 0; offset < payload_length;) {
    const std::size_t at = kHeaderSize + offset;
    // The payload length may claim more than arrived: a field that does not fit ends the walk undecoded.
    if (size - at < 2 || size - at - 2 < bytes[at + 1]) {
      break;
    }
    const std::size_t length = bytes[at + 1];
    if (!DecodeField(bytes[at], bytes + at + 2, length, reply)) {
      malformed = true;
    }
    offset += 2 + length;
  }
  if (malformed) {
    return false;
  }
  // Replies under another magic keep just what they carried.
  if (magic == kAddpMagic) {
    CompleteFromProductTable(reply.device);
  }
  return true;
}

bool AcceptBytes(std::uint32_t magic, std::span<const std::uint8_t> datagram, std::uint16_t expected_type,
                 const std::uint8_t mac_filter[6], AddpReply& reply) {
  if (!ParseReply(magic, datagram, expected_type, reply)) {
    return false;
  }
  // The bit is tested, not the MAC's bytes, which could be zeros or left from an earlier reply.
  if ((reply.device.fields & kAddpFieldMac) == 0) {
    return false;
  }
  // A filter of kEveryMac takes a reply from any converter; any other must equal the reply's MAC
  // in all six bytes.
  if (std::memcmp(mac_filter, kEveryMac, 6) != 0 && std::memcmp(mac_filter, reply.device.mac, 6) != 0) {
    return false;
  }
  return true;
}

}  // namespace kt4::addp
