// Keeps a test's discovery traffic on 127.0.0.1 and on UDP ports that only its own process holds, so
// that test processes running side by side, and a simulator a person runs, never meet.
#pragma once

#include <cstdint>
#include <string>

namespace kt4::tests {

// Sets KT4_ADDP_INTERFACES=127.0.0.1, so that every discovery context made afterwards sends only on
// loopback, and points them (KT4_ADDP_PORT) at a group port that this process holds for its whole life
// and where nobody answers, until the test names the port of its own peer with UseDiscoveryPort.
// Call it before any worker thread of the client runs: the environment is not thread-safe.
void PinDiscoveryToLoopback();

// Points the discovery contexts made afterwards at `port`, the port that a peer of this process bound
// (a simulator started on port 0, a GroupSocket). Same threading rule as above.
void UseDiscoveryPort(std::uint16_t port);

// Moves the calling thread into a network namespace of its own that holds only its loopback device, up,
// for a test that needs a second local address: 127.0.0.2 stands for a second interface there, and
// nothing it sends or hears ever reaches the machine's own loopback. Threads it starts afterwards are in
// it too; threads that run already are not. Call it first in the test, from its main thread, before any
// socket or worker is made (PinDiscoveryToLoopback included). Returns an empty string, or why no
// namespace could be made (neither root nor user namespaces), for GTEST_SKIP.
std::string EnterPrivateNetwork();

// A UDP socket bound to the discovery group at a port of the system's choosing, held alone (no address
// reuse), with membership on 127.0.0.1 only. Aborts the test process when it cannot be set up: nothing
// could be tested then.
class GroupSocket {
 public:
  GroupSocket();
  ~GroupSocket();
  GroupSocket(const GroupSocket&) = delete;
  GroupSocket& operator=(const GroupSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kt4::tests
