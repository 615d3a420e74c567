// Simulated converters on 127.0.0.1 for tests of the program's dialogs: the discovery client is pinned
// to loopback and to the port the simulator got from the system, which no other process shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace kt4::tests {

// Starts a simulator with `converters` and points the discovery contexts made afterwards at it. Call it
// while no worker thread of the client runs (it sets the environment). With `shared_macs`, converters
// may share a MAC (a cloned module).
inline std::unique_ptr<sim::DiscoveryResponder> StartSimulator(std::vector<sim::Converter> converters,
                                                               bool shared_macs = false) {
  PinDiscoveryToLoopback();
  sim::ResponderOptions options;
  options.port = 0;
  options.converters = std::move(converters);
  options.allow_shared_macs = shared_macs;
  // A restarted converter answers again at once; tests that need a silence set their own.
  options.reboot_silence = {clock::Duration::zero(), 0};
  auto responder = std::make_unique<sim::DiscoveryResponder>(std::move(options));
  std::string error;
  EXPECT_TRUE(responder->Start(&error)) << error;
  UseDiscoveryPort(responder->Port());
  return responder;
}

}  // namespace kt4::tests
