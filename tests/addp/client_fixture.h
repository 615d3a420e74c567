// Common ground of the tests that run the discovery client against a peer on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/base/clock.h"
#include "tests/addp/wire_bytes.h"
#include "tests/support/loopback.h"

namespace kt4::tests {

class LoopbackClientTest : public ::testing::Test {
 protected:
  // Contexts made after this point send to the group port that this test's peers read.
  void SetUp() override {
    PinDiscoveryToLoopback();
    group_ = std::make_unique<GroupSocket>();
    UseDiscoveryPort(group_->port());
  }
  void TearDown() override {
    clock::SetSpeedup(1.0);  // real time again, also after virtual time
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
  }
  // Only while no worker thread of the client runs: the environment is not thread-safe.
  static void UseInterfaces(const char* list) { ::setenv("KT4_ADDP_INTERFACES", list, 1); }

  std::unique_ptr<GroupSocket> group_;
};

inline const Bytes kConverterMac = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0c};
inline const Bytes kOtherMac = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0d};

// A discovery response as a KT4 converter sends it.
inline Bytes DiscoveryReply(const Bytes& mac, std::string_view name, std::uint8_t last_octet = 20) {
  return Message(2, {MacField(mac), Field(2, {10, 0, 0, last_octet}), Field(3, {255, 255, 255, 0}),
                     Field(4, Text(name)), Field(13, Text("Digi Connect ME")), Field(16, {0})});
}

inline bool IsType(const Bytes& datagram, std::uint16_t type) {
  return datagram.size() >= 8 && datagram[4] == (type >> 8) && datagram[5] == (type & 0xff);
}

// The target MAC of a discovery request.
inline Bytes TargetOfDiscovery(const Bytes& datagram) {
  return datagram.size() >= 14 ? Bytes(datagram.begin() + 8, datagram.begin() + 14) : Bytes{};
}

}  // namespace kt4::tests
