// Keeps a test's discovery traffic on 127.0.0.1 and on a UDP port of its own.
#pragma once

#include <cstdint>

namespace kt4::tests {

// Sets KT4_ADDP_INTERFACES=127.0.0.1 and KT4_ADDP_PORT to a port that is free on 127.0.0.1 (chosen
// once per process), so that every discovery context made afterwards sends only on loopback and only
// to that port. Gives the port; a simulator in the same test listens on it.
std::uint16_t PinDiscoveryToLoopback();

}  // namespace kt4::tests
