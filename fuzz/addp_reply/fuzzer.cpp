// Feeds arbitrary datagrams to the reply parser and the checks of a received datagram. Beyond the
// sanitizers' own findings it traps when an accepted record breaks what callers rely on.
#include <cstdint>
#include <cstring>
#include <span>

#include "addp/message.h"
#include "fuzz/checks.h"

namespace {

using kt4::fuzz::Require;

bool Terminated(const char (&text)[256]) {
  return std::memchr(text, '\0', sizeof text) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kt4::addp;
  static AddpReply reply;  // reused like the requests' working record
  // Expect the type the datagram claims, so that the fields of every reply kind are reached.
  const std::uint16_t type =
      size >= 6 ? static_cast<std::uint16_t>(data[4] << 8 | data[5]) : kDiscoveryResponse;
  PrepareRecord(kAddpMagic, reply);
  if (!AcceptBytes(kAddpMagic, std::span<const std::uint8_t>(data, size), type, kEveryMac, reply)) {
    return 0;
  }
  const AddpDevice& device = reply.device;
  Require((device.fields & kAddpFieldMac) != 0);
  Require(device.size == sizeof(AddpDevice) && device.magic == kAddpMagic);
  Require(Terminated(device.network_name) && Terminated(device.domain) && Terminated(device.firmware) &&
          Terminated(device.device_name) && Terminated(reply.result_message));
  Require(device.ext_e0.count <= sizeof device.ext_e0.bytes &&
          device.ext_e5.count <= sizeof device.ext_e5.bytes);
  Require(((device.fields & kAddpFieldExtended) != 0) == (device.ext_fields != 0));
  return 0;
}
