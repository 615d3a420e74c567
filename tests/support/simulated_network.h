// Simulated converters on 127.0.0.1 for tests of the program's dialogs: the discovery client is pinned
// to loopback and to a private port, and the simulator listens there.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace kt4::tests {

inline std::unique_ptr<sim::DiscoveryResponder> StartSimulator(std::vector<sim::Converter> converters) {
  sim::ResponderOptions options;
  options.port = PinDiscoveryToLoopback();
  options.converters = std::move(converters);
  // A restarted converter answers again at once; tests that need a silence set their own.
  options.reboot_silence = {clock::Duration::zero(), 0};
  auto responder = std::make_unique<sim::DiscoveryResponder>(std::move(options));
  std::string error;
  EXPECT_TRUE(responder->Start(&error)) << error;
  return responder;
}

}  // namespace kt4::tests
